#include "cli/commands/run_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ks {

std::optional<double> parsePositiveSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::optional<int64_t> parsePositiveCount(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  auto res = std::from_chars(begin, text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> backendNames(const ParsedArgs& options, const BuildConfig& build) {
  std::vector<std::string> names = options.list("backend");
  if (auto knob = build.knob("KESTRUM_BACKENDS")) {
    size_t start = 0;
    while (true) {
      size_t comma = knob->find(',', start);
      names.push_back(knob->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (names.empty()) return std::nullopt;
  return names;
}

RunConfig benchmarkConfig(const ParsedArgs& options, const BuildConfig& build) {
  RunConfig c;
  c.quick = options.flag("quick") || build.knobOn("KESTRUM_QUICK");
  MeasureConfig& m = c.measure;
  m.minSeconds = c.quick ? 1.0 : 2.0;
  if (auto given = options.value("seconds")) {
    auto s = parsePositiveSeconds(*given);
    if (!s) throw RunOptionsError("--seconds must be a finite number above 0 (got \"" + *given + "\")");
    m.minSeconds = *s;
  } else if (auto knob = build.knob("KESTRUM_SECONDS")) {
    if (auto s = parsePositiveSeconds(*knob)) m.minSeconds = *s;
  }
  m.minIters = c.quick ? 10 : 30;
  m.maxIters = 20000;
  m.warmupIters = c.quick ? 3 : 10;
  if (auto probes = options.value("probes"))
    m.probes = *probes;
  else
    m.probes = options.flag("deep") ? "deep" : "none";
  m.eval = true;
  m.rotateK = 8;
  m.prepareOnly = false;
  c.backends = backendNames(options, build);
  std::vector<std::string> workloads = options.list("workload");
  if (!workloads.empty()) c.workloads = workloads;
  std::vector<std::string> roles = options.list("role");
  c.roles = roles.empty() ? std::vector<std::string>{"cpu", "gpu", "npu"} : roles;
  std::vector<std::string> targets = options.list("target");
  if (!targets.empty()) c.targets = targets;
  c.isolation = (options.flag("in-process") && build.env() == BuildEnv::dev) ? "none" : "process";
  c.extras = options.flag("extras") || build.knobOn("KESTRUM_EXTRAS");
  c.repeats = 5;
  if (auto given = options.value("repeats")) {
    auto r = parsePositiveCount(*given);
    if (!r) throw RunOptionsError("--repeats must be a whole number above 0 (got \"" + *given + "\")");
    c.repeats = *r;
  }
  c.repeatSeconds = 2.0;
  c.networkSeconds = 1.0;
  c.peak = options.flag("no-peak") ? false : build.knob("KESTRUM_PEAK") != std::optional<std::string>("0");
  c.includeKnownCrashes = options.flag("include-known-crashes");
  c.variants.reset();
  c.mode = "benchmark";
  c.ladder = options.flag("all-variants") ? "all" : options.value("ladder").value_or("all");
  c.largePeak = false;
  return c;
}

}  // namespace ks
