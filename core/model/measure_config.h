// Settings of one measurement attempt; its JSON form travels with every job to the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

struct MeasureConfig {
  double minSeconds = 2.0;
  int64_t minIters = 30;
  int64_t maxIters = 20000;
  int64_t warmupIters = 10;
  std::string probes = "none";  // "none", "standard" or "deep"
  bool eval = true;             // whole evaluation set and the placement report
  int64_t rotateK = 8;          // most input sets rotated through the timed loop
  bool prepareOnly = false;     // load and compile only

  // "prepare_only" appears only when set.
  Json toJson() const;
  // Every key but "prepare_only" is required; a missing key or a wrong type throws JsonTypeError.
  static MeasureConfig fromJson(const Json& object);

  struct Changes {
    std::optional<double> minSeconds = std::nullopt;
    std::optional<int64_t> minIters = std::nullopt;
    std::optional<int64_t> warmupIters = std::nullopt;
    std::optional<std::string> probes = std::nullopt;
    std::optional<bool> eval = std::nullopt;
    std::optional<bool> prepareOnly = std::nullopt;
  };
  MeasureConfig copyWith(const Changes& changes) const;

  bool operator==(const MeasureConfig&) const = default;
};

// Typed readers shared by the configuration parsers; errors name the key. Exposed for RunConfig.
namespace config_json {
const Json& required(const Json& object, const char* key, const char* owner);
double number(const Json& v, const char* key, const char* owner);
int64_t integer(const Json& v, const char* key, const char* owner);
bool boolean(const Json& v, const char* key, const char* owner);
const std::string& text(const Json& v, const char* key, const char* owner);

// The required fields of one object, each read by its key alone.
struct Fields {
  const Json& object;
  const char* owner;
  const Json& at(const char* key) const { return required(object, key, owner); }
  double number(const char* key) const { return config_json::number(at(key), key, owner); }
  int64_t integer(const char* key) const { return config_json::integer(at(key), key, owner); }
  bool boolean(const char* key) const { return config_json::boolean(at(key), key, owner); }
  const std::string& text(const char* key) const { return config_json::text(at(key), key, owner); }
};
}  // namespace config_json

}  // namespace ks
