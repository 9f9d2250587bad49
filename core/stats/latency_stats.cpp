/*
 * Turns per-iteration times in seconds into the figures of a result record, mostly in
 * milliseconds. latencyStats() summarises the whole run, while burstAndDrift() walks it in order
 * to compare its start and its slowest stretch with the rest. Both leave the arithmetic to the
 * np_stats functions, so rounding follows those.
 */
#include "core/stats/latency_stats.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/stats/np_stats.h"
#include "core/stats/py_round.h"

namespace ks {

Json latencyStats(std::span<const double> samples) {
  const size_t n = samples.size();
  if (n == 0) throw std::invalid_argument("latencyStats: no samples");
  std::vector<double> ms;
  ms.reserve(n);
  for (double s : samples) ms.push_back(s * 1000.0);

  const double m = npMean(samples);
  // A third of the run, at least one sample: n = 10 compares the first 3 with the last 3. Means of
  // 2 ms early and 2.5 ms late give a sustain_pct of 80.
  const size_t k = std::max<size_t>(n / 3, 1);
  const double early = npMean(samples.first(k));
  const double late = npMean(samples.last(k));

  const double lo = npMin(ms);
  double hi = npPercentile(ms, 99.0);
  // Equal samples would leave a range of zero width. With lo = 2.0, hi becomes 2.02. The negated
  // test also catches NaN.
  if (!(hi > lo)) hi = lo + std::max(lo * 0.01, 0.001);

  Json hist = nullptr;
  if (std::isfinite(hi - lo)) {
    std::vector<double> clipped;
    clipped.reserve(n);
    // Samples above the 99th percentile are counted in the last bin instead of being dropped.
    for (double v : ms) clipped.push_back(std::min(std::max(v, lo), hi));
    const auto counts = npHistogram(clipped, lo, hi);
    int64_t peak = *std::max_element(counts.begin(), counts.end());
    if (peak == 0) peak = 1;
    JsonArray bars;
    for (int64_t c : counts) bars.emplace_back(pyRound(static_cast<double>(c) / static_cast<double>(peak), 3));
    hist = Json(std::move(bars));
  }

  Json timeline = nullptr;
  if (n >= 4) {
    JsonArray means;
    // Sections never outnumber samples, so no part is empty. 100 samples give 20 parts of 3, then
    // 20 of 2.
    for (const auto& part : npArraySplit(ms, std::min<size_t>(n, 40)))
      means.emplace_back(pyRound(pairwiseSum(part) / static_cast<double>(part.size()), 4));
    timeline = Json(std::move(means));
  }

  JsonObject out;
  out.set("iterations", Json(static_cast<int64_t>(n)));
  out.set("avg_ms", m * 1000.0);
  out.set("std_ms", npStd(samples) * 1000.0);
  out.set("median_ms", npMedian(ms));
  out.set("p95_ms", npPercentile(ms, 95.0));
  out.set("p99_ms", npPercentile(ms, 99.0));
  out.set("best_ms", lo);
  // A mean of exactly zero gives Infinity, as the reference's float64 division does.
  out.set("ips", 1.0 / m);
  out.set("sustain_pct", late > 0 ? early / late * 100.0 : 100.0);
  out.set("lat_hist", std::move(hist));
  out.set("hist_lo", lo);
  out.set("hist_hi", hi);
  out.set("timeline_ms", std::move(timeline));
  return Json(std::move(out));
}

BurstAndDrift burstAndDrift(std::span<const double> samples) {
  const double med = npMedian(samples);
  std::vector<double> burst;
  std::vector<double> window;
  std::vector<double> windowMedians;
  double windowSum = 0.0;
  double elapsed = 0.0;
  for (double s : samples) {
    if (elapsed < 0.4) burst.push_back(s);
    window.push_back(s);
    windowSum += s;
    // A window closes with the sample that brings it to 0.25 s; an unfinished one at the end is
    // ignored.
    if (windowSum >= 0.25) {
      windowMedians.push_back(npMedian(window));
      window.clear();
      windowSum = 0.0;
    }
    // Added last, so the burst test sees each sample's start time.
    elapsed += s;
  }
  BurstAndDrift out;
  if (windowMedians.size() >= 2 && med > 0) {
    // Python's max(): a later value replaces the current one only when it is greater.
    double slowest = windowMedians[0];
    for (double w : windowMedians)
      if (w > slowest) slowest = w;
    out.drift = slowest / med;
  }
  out.burstMs = npMedian(burst) * 1000.0;
  return out;
}

}  // namespace ks
