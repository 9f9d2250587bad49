// What one render of a page knows besides the record: the processors of its targets and the name of
// its shared sibling. Made per render and passed down, so renders never share state.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/views/units.h"

namespace ks::report {

struct RenderContext {
  UnitMap units;                          // empty for a record without device descriptions
  std::optional<std::string> sharedName;  // bare file name of the shared variant beside the page

  // Made for a record: its units when it describes its devices.
  static RenderContext of(const Json& record, std::optional<std::string> sharedName = std::nullopt);
  bool unitPath() const { return !units.empty(); }
  const Unit* unitOf(const Json& targetId) const;
};

}  // namespace ks::report
