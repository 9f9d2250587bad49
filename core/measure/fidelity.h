// How close one inference's outputs are to reference outputs, and the accuracy verdict of a workload
// without an evaluation set. The numeric routines are shared with the eval-set metrics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/tensor/npz.h"

namespace ks {

// {"snr_db", "cosine", "top1"} and, by output kind, "top1_margin"/"top5" ("logits" with more than 5
// values), "argmax_agree" ("dense" rank 4, "lm_logits" rank >= 2) or "token_cosine" ("dense" rank 3).
// Null when nothing comparable is left, a norm is not finite, the reference is zero while the outputs
// are not, or anything else fails. Never throws.
Json outputFidelity(const NDArrayMap& reference, const NDArrayMap& outputs, const std::string& kind);

// true, false, or null (no fidelity or no "snr_db"). Throws JsonTypeError when a bound or a metric is
// not a number.
Json passesGate(const Json& fidelity, const JsonObject& gate);

namespace fidelity {

inline constexpr double kLn10 = 2.302585092994046;
inline constexpr double kMaxSnrDb = 120.0;

double norm(std::span<const double> x);
double normDiff(std::span<const double> a, std::span<const double> b);  // equal lengths
double dot(std::span<const double> a, std::span<const double> b);
double log10(double x);  // natural logarithm over kLn10, as the reference tooling computes it
double mean(std::span<const double> x);  // NumPy's pairwise mean, NaN when empty
// sxy / max(|x|*|y|, 1e-12) over positions start .. start+len-1; a NaN denominator stays NaN.
// Rows that are equal element by element (all zeros on both sides, or empty) give 1; a row where
// only one side is zero gives 0.
double cosRow(std::span<const double> x, std::span<const double> y, size_t start, size_t len);
// First maximum wins; the first NaN wins at once. Throws std::out_of_range on an empty list.
size_t argmax(std::span<const double> v);
// NaN values do not count for the maximum; a NaN anywhere makes every probability NaN.
std::vector<double> softmax1(std::span<const double> v);
// The indices of the min(k, n) largest values under a total order (NaN above every number), ties
// going to the higher index. Sorted ascending by that order.
std::vector<size_t> topK(std::span<const double> v, size_t k = 5);

// The class of the largest of v[base], v[base + stride], ... (classes values); the first on a tie.
size_t classAt(std::span<const double> v, size_t base, size_t stride, size_t classes);
// Share of positions whose class along `axis` of `shape` agrees. Throws on an empty class block.
double argmaxAgree(std::span<const double> ref, std::span<const double> out, const std::vector<int64_t>& shape,
                   size_t axis);
// The smaller of x and the cap, NaN kept.
inline double capped(double x, double cap) { return x > cap ? cap : x; }

}  // namespace fidelity

}  // namespace ks
