// The latency part of an attempt's stats object, made from the timed loop's per-iteration times.
#pragma once

#include <span>

#include "core/json/json.h"

namespace ks {

// Keys in record order: iterations, avg_ms, std_ms, median_ms, p95_ms, p99_ms, best_ms, ips,
// sustain_pct, lat_hist, hist_lo, hist_hi, timeline_ms. Samples are seconds in run order; an empty
// list throws std::invalid_argument. When NaN or infinite samples leave the histogram without a finite
// range, "lat_hist" is null and the other figures are what the float arithmetic gives.
Json latencyStats(std::span<const double> samples);

struct BurstAndDrift {
  double burstMs = 0.0;  // median of the samples that start within the first 0.4 s, in ms
  double drift = 1.0;    // slowest quarter-second window median over the overall median
};

// An empty list gives burstMs NaN and drift 1.0.
BurstAndDrift burstAndDrift(std::span<const double> samples);

}  // namespace ks
