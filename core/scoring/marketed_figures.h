// The built-in table of vendors' marketed NPU peak figures and the lookup of the machine's row.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"

namespace ks {

// The table as compiled into the program.
extern const std::string_view kMarketedFiguresText;

// The entries in table order; empty when the text does not parse or has the wrong shape.
JsonArray loadSpecs(std::string_view tableText = kMarketedFiguresText);
// Lower case, trademark signs and punctuation to blanks, single blanks, one blank at each end.
std::string normalizeBrand(std::string_view text);
// The one verified entry whose tokens match the facts' "cpu" as whole words; null otherwise.
Json lookupSpec(const Json& systemFacts, std::string_view tableText = kMarketedFiguresText);

}  // namespace ks
