/*
 * Judges whether a step's repeated measurements are consistent enough to stop, and folds their
 * stats objects into one entry. The stop test compares rates through agrees, which a peak test
 * feeds with its faster attempts from fastest. combineAttempts starts from a copy of the first
 * attempt, overwrites its figures with those of one representative attempt, then adds measures of
 * how far the attempts differ. The functions share no state, and the input attempts are left
 * unchanged.
 */
#include "core/attempt/attempt_rules.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/json/py_json.h"
#include "core/stats/np_stats.h"

namespace ks {
namespace {

// Keys whose figures come from the representative attempt, in the order they are copied.
constexpr std::string_view kFigureKeys[] = {
    "iterations", "avg_ms",   "std_ms",      "median_ms", "p95_ms",   "p99_ms",
    "best_ms",    "ips",      "sustain_pct", "lat_hist",  "hist_lo",  "hist_hi",
    "timeline_ms", "burst_ms", "drift",      "tops",      "tokens_per_s", "gbps"};

// Per-attempt phase timings and raw outputs do not describe the combined entry.
constexpr std::string_view kRemovedKeys[] = {"_raw_output", "warmup_s",    "loop_s",  "check_s",
                                             "eval_s",      "placement_s", "probe_s", "attempt_s"};

constexpr std::string_view kPerAttemptKeys[] = {"ips", "median_ms", "drift", "sustain_pct"};

// Python's max()/min(): the first value stays unless a later one beats it.
double pyMax(std::span<const double> v) {
  // Needs a non-empty span. A NaN in first place would stay, since no comparison with it is true,
  // while a later NaN is passed over.
  double best = v[0];
  for (double x : v)
    if (x > best) best = x;
  return best;
}
double pyMin(std::span<const double> v) {
  double best = v[0];
  for (double x : v)
    if (x < best) best = x;
  return best;
}

// Ascending with NaN last, so a broken figure never makes the order undefined.
bool ipsLess(double a, double b) {
  // Two NaN values compare as equal, which keeps this a strict weak ordering, as std::stable_sort
  // requires.
  if (std::isnan(b)) return !std::isnan(a);
  if (std::isnan(a)) return false;
  return a < b;
}

double attemptIps(const Json& attempt, size_t index) {
  const Json* ips = attempt.isObject() ? attempt.find("ips") : nullptr;
  // The index counts from 0, while the message counts attempts from 1.
  if (ips == nullptr || !ips->isNumber())
    throw JsonTypeError("attempt " + std::to_string(index + 1) + ": \"ips\" is not a number");
  return ips->asDouble();
}

}  // namespace

bool agrees(std::span<const double> values) {
  if (values.empty()) return false;
  // A NaN rate is no measurement; Python's max/min would just skip past it.
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) return false;
  const double m = pyMedian(values);
  // Written as a negation so that a NaN median is refused as well as zero and negative ones.
  if (!(m > 0)) return false;
  // For 99, 100 and 101 the spread is 2 / 100 = 0.02, which still agrees; 98, 100 and 101 give
  // 0.03 and do not. Infinite rates lead to an infinite or NaN quotient, and both fail the
  // comparison.
  return (pyMax(values) - pyMin(values)) / m <= 0.02;
}

std::vector<double> fastest(std::span<const double> values, int64_t k) {
  std::vector<double> v(values.begin(), values.end());
  std::stable_sort(v.begin(), v.end(), ipsLess);
  // Must come before the cast below, which would turn a negative k into a huge count.
  if (k <= 0) return {};
  if (static_cast<size_t>(k) < v.size()) v.erase(v.begin(), v.end() - k);
  return v;
}

bool settlesEarly(std::string_view kind, std::span<const double> values, bool problem,
                  int64_t networkMinimum, int64_t peakMinimum) {
  if (problem) return false;
  const bool peak = kind == "peak";
  const int64_t n = peak ? peakMinimum : networkMinimum;
  // A negative minimum is refused before the cast. Past the minimum the answer is false too, so
  // later attempts cannot settle the step early.
  if (n < 0 || values.size() != static_cast<size_t>(n)) return false;
  // The half is rounded up: with a minimum of 5, the rates 80, 100, 90, 101, 100 are judged by
  // 100, 100, 101, whose spread is 0.01, so the slow 80 and 90 do not matter.
  if (peak) return agrees(fastest(values, (n + 1) / 2));
  return agrees(values);
}

std::optional<Json> combineAttempts(const std::vector<Json>& attempts, std::optional<int64_t> counted) {
  if (attempts.empty()) return std::nullopt;
  // Comes after the empty check, so an empty list gives no entry whatever counted holds.
  if (counted && *counted < 1) throw std::invalid_argument("combineAttempts: counted must be at least 1");
  for (size_t i = 0; i < attempts.size(); ++i)
    if (!attempts[i].isObject())
      throw JsonTypeError("attempt " + std::to_string(i + 1) + ": stats is not an object");

  // Keys not touched below keep the first attempt's values. A single attempt skips the block that
  // follows, so its "ips" is not checked and no repeat figures are added.
  JsonObject out = attempts.front().asObject();
  if (attempts.size() >= 2) {
    std::vector<double> x;
    x.reserve(attempts.size());
    for (size_t i = 0; i < attempts.size(); ++i) x.push_back(attemptIps(attempts[i], i));

    std::vector<size_t> order(attempts.size());
    // Sorts indices rather than attempts, so x stays in attempt order and equal rates keep the
    // earlier attempt first.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ipsLess(x[a], x[b]); });
    if (counted && static_cast<size_t>(*counted) < order.size())
      order.erase(order.begin(), order.end() - *counted);

    // The lower middle is taken, so the figures belong together as one real attempt instead of an
    // average: of 4 sorted attempts it is the second, of 5 the third.
    const JsonObject& rep = attempts[order[(order.size() - 1) / 2]].asObject();
    for (std::string_view key : kFigureKeys)
      if (const Json* v = rep.find(key)) out.set(key, *v);
    // Records how many attempts were really used: counted 3 with 2 attempts stores 2.
    if (counted) out.set("counted", Json(static_cast<int64_t>(order.size())));

    // The spread figures cover all attempts, including those that counted left out above.
    const double m = pyMedian(x);
    const double hi = pyMax(x);
    const double lo = pyMin(x);
    // A zero rate gives an infinite spread, as float64 division does; all-zero rates tell no spread.
    Json spread = nullptr;
    if (lo != 0.0 || hi != 0.0) spread = hi / lo - 1.0;
    out.set("repeat_spread", std::move(spread));
    std::vector<double> deviations;
    deviations.reserve(x.size());
    for (double v : x) deviations.push_back(std::fabs(v - m));
    // The median absolute deviation, scaled by the usual factor for normally distributed data,
    // relative to the median. Rates 90, 100 and 104 deviate by 10, 0 and 4, so the result is 4 *
    // 1.4826 / 100, about 0.059.
    out.set("repeat_cv", m == 0.0 ? Json(nullptr) : Json(pyMedian(deviations) * 1.4826 / m));

    bool anyCheck = false;
    bool allPass = true;
    for (const Json& a : attempts) {
      const Json* check = a.find("timed_check");
      // An attempt without a check result counts neither as a pass nor as a failure.
      if (check == nullptr || check->isNull()) continue;
      anyCheck = true;
      if (!truthy(*check)) allPass = false;
    }
    // One failed check fails the combined entry, even if the representative attempt passed.
    // Otherwise the first attempt's values for these keys stay.
    if (anyCheck && !allPass) {
      out.set("timed_check", false);
      out.set("gate_pass", false);
      out.set("gate_pass_strict", false);
    }
  }

  JsonArray perAttempt;
  perAttempt.reserve(attempts.size());
  for (const Json& a : attempts) {
    JsonObject row;
    for (std::string_view key : kPerAttemptKeys) row.set(key, a.get(key));
    perAttempt.emplace_back(std::move(row));
  }
  out.set("attempts", Json(std::move(perAttempt)));
  // Clears what the copy of the first attempt brought along.
  for (std::string_view key : kRemovedKeys) out.erase(key);
  return Json(std::move(out));
}

}  // namespace ks
