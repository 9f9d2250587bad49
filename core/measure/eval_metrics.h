// Accuracy figures over a workload's whole evaluation set, and the gates that judge them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/tensor/npz.h"

namespace ks {

// By output kind: "logits"/"lm_logits" {"n", "mean_kl", "snr_db", "mean_cosine", "n_decisive", "flips",
// "top5_miss"}; "dense" with uint8 labels N x H x W {"n", "miou", "pixel_agree"}; other "dense"
// {"n", "token_cosine", "snr_db"}; "embedding" {"n", "mean_cosine", "p10_cosine", "snr_db"}.
// The scored output is the first reference name without "__". Null when there is none, no outputs,
// a sample count that differs from the reference's, or another kind. An output of the wrong size is
// std::invalid_argument, a sample without the scored output JsonTypeError, a logits row of one value
// std::out_of_range, a dense row length of 0 std::overflow_error.
Json evalMetrics(const std::string& kind, const NDArrayMap& refs, const std::vector<NDArrayMap>& outputs,
                 const NDArrayMap& inputs);

struct GateVerdict {
  Json pass = nullptr;    // true, false or null
  Json margin = nullptr;  // {"bound", "slack"} of the tightest bound, or null
};

// (null, null) without metrics or gate. Keys outside the bounds table are ignored. A metric that is
// missing or null fails at once with slack null. Throws JsonTypeError for a bound or metric that is
// not a number.
GateVerdict checkGate(const Json& metrics, const Json& gate);

// One flag per sample: its top two reference probabilities differ by at least 0.1.
std::vector<bool> decisiveMask(std::span<const double> ref, size_t samples);

// The scored output of every sample, m values each, one after another.
std::vector<double> stackOutputs(const std::vector<NDArrayMap>& outputs, const std::string& name, size_t m);

// 20 log10(|ref| / |out - ref|), at most 120; 120 when equal; null when |ref| is not positive.
Json evalSnr(std::span<const double> ref, std::span<const double> out);

}  // namespace ks
