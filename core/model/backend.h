// The abstract measurement backend; the backend binding implements it over a native library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/session.h"
#include "core/model/target.h"
#include "core/model/variant.h"

namespace ks {

class Workload;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::string name() const = 0;
  // The model format it loads; only variants of this format run on it.
  virtual std::string format() const = 0;
  // Whether a model must be compiled once for this target before it is timed.
  virtual bool compiles(const Target&) const { return false; }

  // Identifier of the current run, handed to the library with every session it opens.
  const std::string& run() const { return run_; }
  void setRun(std::string run) { run_ = std::move(run); }

  // Can measure here and lists at least one target; may throw instead.
  virtual bool available() = 0;
  virtual std::optional<std::string> reason() const = 0;

  // Every path the library reports, read once and kept.
  virtual const std::vector<Target>& allTargets() = 0;
  // allTargets without the automatic-selection paths.
  const std::vector<Target>& targets();
  // For an NPU target, the first automatic-selection path; otherwise absent.
  virtual std::optional<Target> autoTarget(const Target& target);

  virtual JsonObject versions() = 0;
  virtual std::unique_ptr<Session> load(const Variant& variant, const Target& target) = 0;
  virtual std::optional<JsonObject> placement(Session& session) = 0;

  // For an NPU target, the first GPU target of this backend; otherwise absent.
  std::optional<Target> rivalTarget(const Target& target);

 private:
  std::string run_;
  std::optional<std::vector<Target>> targets_;
};

// The variants a target runs, in run order: by the target's precisions, then standard division first, then id.
std::vector<Variant> selectVariants(const Workload& workload, Backend& backend, const Target& target);

}  // namespace ks
