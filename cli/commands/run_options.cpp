/*
 * Builds one RunConfig from the parsed arguments of a run and the environment knobs. Number texts
 * first go through a clean-up that trims blanks and drops underscores between digits, then through
 * std::from_chars, which has to use up the whole text. For --seconds and --repeats, text that is
 * no number is passed over, while a number that cannot work throws RunOptionsError. Bad knob text
 * for the seconds is passed over without a message.
 */
#include "cli/commands/run_options.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/encoding/ascii_text.h"

namespace ks {

namespace {

// Blanks around the text go, as do underscores that stand between two digits ("1_000").
std::optional<std::string> numberBody(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string body;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '_') {
      body += t[i];
      continue;
    }
    // "1_000" becomes "1000", while "_1", "1_" and "1__0" give none. The two position tests come
    // first so that t[i - 1] and t[i + 1] stay inside the text.
    if (i == 0 || i + 1 == t.size() || !std::isdigit(static_cast<unsigned char>(t[i - 1])) ||
        !std::isdigit(static_cast<unsigned char>(t[i + 1])))
      return std::nullopt;
  }
  return body;
}

}  // namespace

std::optional<double> parseNumberText(const std::string& text) {
  auto body = numberBody(text);
  if (!body) return std::nullopt;
  const char* begin = body->data();
  const char* end = begin + body->size();
  // std::from_chars takes no leading plus, so one is stepped over by hand.
  if (begin != end && *begin == '+') ++begin;
  if (begin != end && *begin == '+') return std::nullopt;
  double value = 0;
  auto res = std::from_chars(begin, end, value);
  // This test stands before the range test, so "1e999x" is refused as no number and does not
  // become infinity.
  if (res.ptr != end || begin == end) return std::nullopt;
  // from_chars leaves value unchanged on a range error, so strtod reads the text again. Callers
  // get infinity for "1e999" and have to refuse it themselves.
  if (res.ec == std::errc::result_out_of_range) return std::strtod(body->c_str(), nullptr);  // inf or 0
  if (res.ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<int64_t> parseIntegerText(const std::string& text, bool& tooLarge) {
  tooLarge = false;
  auto body = numberBody(text);
  if (!body) return std::nullopt;
  const char* begin = body->data();
  const char* end = begin + body->size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || *begin == '+') return std::nullopt;
  int64_t value = 0;
  auto res = std::from_chars(begin, end, value);
  // "2.5" stops at the dot and gives none with tooLarge still false; a whole number past either
  // end of int64_t sets tooLarge below.
  if (res.ptr != end) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    tooLarge = true;
    return std::nullopt;
  }
  if (res.ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> backendNames(const ParsedArgs& options, const BuildConfig& build) {
  std::vector<std::string> names = options.list("backend");
  // The knob adds to the options and does not replace them, and repeats stay: --backend a with
  // KESTRUM_BACKENDS=a,b gives a, a, b.
  if (auto knob = build.knob("KESTRUM_BACKENDS"))
    for (std::string& name : split(*knob, ',')) names.push_back(std::move(name));
  if (names.empty()) return std::nullopt;
  return names;
}

RunConfig benchmarkConfig(const ParsedArgs& options, const BuildConfig& build) {
  RunConfig c;
  c.quick = options.flag("quick") || build.knobOn("KESTRUM_QUICK");
  MeasureConfig& m = c.measure;
  m.minSeconds = c.quick ? 1.0 : 2.0;
  // A text that is no number leaves the default; a number that cannot work is refused.
  if (auto given = options.value("seconds"); given && parseNumberText(*given)) {
    const double s = *parseNumberText(*given);
    if (!std::isfinite(s) || !(s > 0))
      throw RunOptionsError("--seconds must be a finite number above 0 (got \"" + *given + "\")");
    m.minSeconds = s;
  } else if (auto knob = build.knob("KESTRUM_SECONDS")) {
    // Also reached when --seconds was given but is no number: "abc" with KESTRUM_SECONDS=5 gives
    // 5.
    if (auto s = parseNumberText(*knob); s && std::isfinite(*s) && *s > 0) m.minSeconds = *s;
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
  // Outside a dev build --in-process has no effect and the run stays isolated by process.
  c.isolation = (options.flag("in-process") && build.env() == BuildEnv::dev) ? "none" : "process";
  c.extras = options.flag("extras") || build.knobOn("KESTRUM_EXTRAS");
  c.repeats = 5;
  if (auto given = options.value("repeats")) {
    bool tooLarge = false;
    auto r = parseIntegerText(*given, tooLarge);
    // "0" and "99999999999999999999" throw, while "abc" and "2.5" keep the 5.
    if (tooLarge || (r && *r <= 0))
      throw RunOptionsError("--repeats must be a whole number above 0 (got \"" + *given + "\")");
    if (r) c.repeats = *r;
  }
  c.repeatSeconds = 2.0;
  c.networkSeconds = 1.0;
  // An unset knob is an empty optional, which differs from "0", so the peak part stays on unless
  // --no-peak or exactly "0" turns it off.
  c.peak = options.flag("no-peak") ? false : build.knob("KESTRUM_PEAK") != std::optional<std::string>("0");
  c.includeKnownCrashes = options.flag("include-known-crashes");
  c.variants.reset();
  c.mode = "benchmark";
  c.ladder = options.flag("all-variants") ? "all" : options.value("ladder").value_or("all");
  c.largePeak = false;
  return c;
}

}  // namespace ks
