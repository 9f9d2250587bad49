/*
 * Scores the outputs of a whole evaluation set against reference arrays and judges the figures
 * against bounds. evalMetrics picks the reference, checks the sample count and dispatches by
 * output kind to one scorer. Except for segmentation, the scorers first flatten the outputs with
 * stackOutputs into the same layout as the reference, so one offset addresses the same row in both
 * lists. checkGate later looks up the scorers' result keys through its own table.
 */
#include "core/measure/eval_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/measure/fidelity.h"
#include "core/stats/np_stats.h"

namespace ks {

namespace {

using namespace fidelity;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const NDArray& scoredOutput(const NDArrayMap& sample, const std::string& name, size_t i) {
  const NDArray* a = sample.find(name);
  if (!a) throw JsonTypeError("eval sample " + std::to_string(i) + " has no output " + name);
  return *a;
}

bool inTopK(std::span<const double> row, size_t index) {
  const std::vector<size_t> top = topK(row);
  return std::find(top.begin(), top.end(), index) != top.end();
}

JsonObject logitsMetrics(const std::vector<double>& r, const std::vector<NDArrayMap>& outputs,
                         const std::string& name, size_t n, size_t m) {
  const std::vector<double> o = stackOutputs(outputs, name, m);
  const std::vector<bool> decisive = decisiveMask(r, n);
  std::vector<double> kl(n), cos(n);
  int64_t nDecisive = 0, flips = 0, top5Miss = 0;
  const std::span<const double> rs(r), os(o);
  for (size_t i = 0; i < n; ++i) {
    const auto f = rs.subspan(m * i, m);
    const auto g = os.subspan(m * i, m);
    const std::vector<double> p = softmax1(f), q = softmax1(g);
    double s = 0.0;
    // Divergence of the output distribution q from the reference p, in natural log units. The
    // 1e-12 keeps the logarithm finite when a softmax entry underflows to 0.
    for (size_t j = 0; j < m; ++j) s += p[j] * (std::log(p[j] + 1e-12) - std::log(q[j] + 1e-12));
    kl[i] = s;
    cos[i] = cosRow(r, o, m * i, m);
    const size_t a = argmax(f), b = argmax(g);
    // Flips count only where the reference has a clear winner, since a near tie such as 0.48
    // against 0.45 can swap on a tiny numeric difference.
    if (decisive[i]) {
      ++nDecisive;
      if (a != b) ++flips;
    }
    // Counted for all samples, decisive or not: the output's first choice is looked up among the
    // reference's top classes.
    if (!inTopK(f, b)) ++top5Miss;
  }
  JsonObject out;
  out.set("n", static_cast<int64_t>(n));
  out.set("mean_kl", mean(kl));
  out.set("snr_db", evalSnr(r, o));
  out.set("mean_cosine", mean(cos));
  out.set("n_decisive", nDecisive);
  out.set("flips", flips);
  out.set("top5_miss", top5Miss);
  return out;
}

JsonObject segmentationMetrics(const NDArray& labels, const NDArrayMap& refs,
                               const std::vector<NDArrayMap>& outputs, const std::string& name, size_t n) {
  const size_t hw = static_cast<size_t>(labels.shape()[1]) * static_cast<size_t>(labels.shape()[2]);
  // An optional companion array: pixels with a non-zero entry are left out of every count. Its
  // name contains "__", so evalMetrics does not take it for the scored output.
  const NDArray* mask = refs.find(name + "__low_margin");
  // Per class: label count (row sum), prediction count (column sum), agreements (diagonal).
  std::map<int64_t, std::array<int64_t, 3>> counts;
  int64_t scored = 0, agree = 0;
  for (size_t i = 0; i < n; ++i) {
    const NDArray& out = scoredOutput(outputs[i], name, i);
    if (hw == 0) throw std::overflow_error("integer division by zero: segmentation labels have no pixels");
    // The class count is not passed in but follows from the sizes: 12 values over 4 pixels mean 3
    // classes. The values must lie class by class, because classAt reads pixel j at j, j + hw, j +
    // 2 * hw and so on.
    const size_t classes = out.size() / hw;
    if (classes == 0) {
      throw std::out_of_range("output " + name + " has " + std::to_string(out.size()) + " values, fewer than " +
                              std::to_string(hw) + " pixels");
    }
    const std::vector<double> v = out.toFloat64List();
    for (size_t j = 0; j < hw; ++j) {
      if (mask && mask->getInt(hw * i + j) != 0) continue;
      const int64_t label = labels.getInt(hw * i + j);
      const int64_t p = static_cast<int64_t>(fidelity::classAt(v, j, hw, classes));
      // A wrong pixel touches two classes, the labelled and the predicted one. Labels 0 0 1 1 with
      // predictions 0 1 1 1 give class 0 the counts 2, 1, 1 and class 1 the counts 2, 3, 2. Their
      // unions are 2 and 3, so the mean IoU is (1/2 + 2/3) / 2, about 0.583.
      ++counts[label][0];
      ++counts[p][1];
      ++scored;
      if (label == p) {
        ++counts[label][2];
        ++agree;
      }
    }
  }
  std::vector<double> iou;
  // Holds only classes seen as a label or a prediction, so a class absent from both does not pull
  // the mean down.
  for (const auto& [cls, c] : counts) {
    const int64_t uni = c[0] + c[1] - c[2];
    if (uni > 0) iou.push_back(static_cast<double>(c[2]) / static_cast<double>(uni));
  }
  JsonObject out;
  out.set("n", static_cast<int64_t>(n));
  // When the mask removed every pixel the figures are NaN, which checkGate treats as a failed
  // bound.
  out.set("miou", iou.empty() ? kNaN : mean(iou));
  out.set("pixel_agree", scored == 0 ? kNaN : static_cast<double>(agree) / static_cast<double>(scored));
  return out;
}

JsonObject tokenMetrics(const NDArray& ref, const std::vector<double>& r, const std::vector<NDArrayMap>& outputs,
                        const std::string& name, size_t n, size_t m, const NDArrayMap& inputs) {
  const std::vector<double> o = stackOutputs(outputs, name, m);
  const size_t len = static_cast<size_t>(ref.shape().back());
  if (len == 0) throw std::overflow_error("integer division by zero: reference " + name + " has rows of 0 values");
  // Rows run across all samples: a reference of shape 2 x 7 x 384 gives 14 token rows.
  const size_t rows = r.size() / len;
  std::vector<double> w;
  if (const NDArray* am = inputs.find("attention_mask")) {
    // The mask values serve as weights, so tokens marked 0 drop out of the mean. They are matched
    // to rows by position, which requires the mask to list tokens in the same order as the
    // reference.
    w = am->toFloat64List();
    if (w.size() < rows) {
      throw std::out_of_range("attention_mask has " + std::to_string(w.size()) + " values, want " +
                              std::to_string(rows) + " token rows");
    }
  } else {
    w.assign(rows, 1.0);
  }
  double num = 0.0, den = 0.0;
  for (size_t t = 0; t < rows; ++t) {
    num += cosRow(r, o, len * t, len) * w[t];
    den += w[t];
  }
  JsonObject out;
  out.set("n", static_cast<int64_t>(n));
  // The floor of 1 makes an all-zero mask give 0 instead of 0/0.
  out.set("token_cosine", num / std::max(den, 1.0));
  out.set("snr_db", evalSnr(r, o));
  return out;
}

JsonObject embeddingMetrics(const std::vector<double>& r, const std::vector<NDArrayMap>& outputs,
                            const std::string& name, size_t n, size_t m) {
  const std::vector<double> o = stackOutputs(outputs, name, m);
  std::vector<double> cos(n);
  for (size_t i = 0; i < n; ++i) cos[i] = cosRow(r, o, m * i, m);
  JsonObject out;
  out.set("n", static_cast<int64_t>(n));
  out.set("mean_cosine", mean(cos));
  // The tenth percentile shows a weak tail of samples that the mean can hide.
  out.set("p10_cosine", npPercentile(cos, 10.0));
  out.set("snr_db", evalSnr(r, o));
  return out;
}

double numberOf(const Json& v, const std::string& what) {
  if (!v.isNumber()) throw JsonTypeError(what + " is " + v.typeName() + ", not a number");
  return v.asDouble();
}

}  // namespace

std::vector<bool> decisiveMask(std::span<const double> ref, size_t samples) {
  std::vector<bool> mask(samples, false);
  if (samples == 0) return mask;
  const size_t m = ref.size() / samples;
  if (m < 2) {
    throw std::out_of_range("logits rows of " + std::to_string(m) + " value" + (m == 1 ? "" : "s") +
                            " have no second class");
  }
  for (size_t a = 0; a < samples; ++a) {
    std::vector<double> row(ref.begin() + static_cast<std::ptrdiff_t>(m * a),
                            ref.begin() + static_cast<std::ptrdiff_t>(m * a + m));
    // Sorting ascending puts the two largest probabilities at the end, since softmax keeps the
    // order. It works on a copy, so the reference stays in class order.
    std::sort(row.begin(), row.end());
    const std::vector<double> p = softmax1(row);
    // Probabilities 0.5, 0.3 and 0.2 leave a gap of 0.2 and count as decisive; 0.4, 0.35 and 0.25
    // do not.
    mask[a] = p[m - 1] - p[m - 2] >= 0.1;
  }
  return mask;
}

std::vector<double> stackOutputs(const std::vector<NDArrayMap>& outputs, const std::string& name, size_t m) {
  std::vector<double> all;
  all.reserve(m * outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    const NDArray& a = scoredOutput(outputs[i], name, i);
    // Each sample must supply exactly m values, otherwise every later sample would sit at the
    // wrong offset.
    if (a.size() != m) {
      throw std::invalid_argument("output " + name + " has " + std::to_string(a.size()) + " values, want " +
                                  std::to_string(m));
    }
    const std::vector<double> v = a.toFloat64List();
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

// The list ref must be at least as long as out, because the loop runs over out. A reference norm
// of 10 and an error norm of 0.1 give a ratio of 100, hence 40 dB.
Json evalSnr(std::span<const double> ref, std::span<const double> out) {
  double s = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double d = out[i] - ref[i];
    s += d * d;
  }
  const double d = std::sqrt(s);
  if (d == 0.0) return kMaxSnrDb;
  const double a = norm(ref);
  // Written as a negation so that a NaN norm also ends in null.
  if (!(a > 0.0)) return nullptr;
  return capped(20.0 * fidelity::log10(a / d), kMaxSnrDb);
}

Json evalMetrics(const std::string& kind, const NDArrayMap& refs, const std::vector<NDArrayMap>& outputs,
                 const NDArrayMap& inputs) {
  const NDArray* ref = nullptr;
  std::string name;
  for (const auto& [k, v] : refs) {
    if (k.find("__") == std::string::npos) {
      ref = &v;
      name = k;
      break;
    }
  }
  if (!ref || outputs.empty() || ref->ndim() == 0) return nullptr;
  const size_t n = static_cast<size_t>(ref->shape()[0]);
  // Together with the check for empty outputs this guarantees n is at least 1, so the division for
  // m below is defined.
  if (n != outputs.size()) return nullptr;
  if (kind != "logits" && kind != "lm_logits" && kind != "dense" && kind != "embedding") return nullptr;

  const std::vector<double> r = ref->toFloat64List();
  const size_t m = r.size() / n;
  if (kind == "logits" || kind == "lm_logits") return Json(logitsMetrics(r, outputs, name, n, m));
  // Only uint8 references with three dimensions are read as label maps; other dense references are
  // compared row by row along their last dimension.
  if (kind == "dense" && ref->dtype() == DType::uint8 && ref->ndim() == 3) {
    return Json(segmentationMetrics(*ref, refs, outputs, name, n));
  }
  if (kind == "dense") return Json(tokenMetrics(*ref, r, outputs, name, n, m, inputs));
  return Json(embeddingMetrics(r, outputs, name, n, m));
}

GateVerdict checkGate(const Json& metrics, const Json& gate) {
  // Maps a gate key to the metric it limits; true marks a lower bound, false an upper one.
  static const std::map<std::string, std::pair<const char*, bool>> kBounds = {
      {"min_snr_db", {"snr_db", true}},       {"max_mean_kl", {"mean_kl", false}},
      {"max_flips", {"flips", false}},        {"max_top5_miss", {"top5_miss", false}},
      {"min_miou", {"miou", true}},           {"min_token_cosine", {"token_cosine", true}},
      {"min_mean_cosine", {"mean_cosine", true}}, {"min_p10_cosine", {"p10_cosine", true}},
  };
  if (!metrics.isObject() || metrics.size() == 0 || !gate.isObject() || gate.size() == 0) return {};

  bool pass = true;
  const std::string* tightest = nullptr;
  double tightSlack = 0.0, tightRel = 0.0;
  for (const auto& [key, boundJson] : gate.asObject()) {
    const auto row = kBounds.find(key);
    if (row == kBounds.end() || boundJson.isNull()) continue;
    const auto [metricKey, isMin] = row->second;
    const double bound = numberOf(boundJson, "gate bound " + key);
    const Json* metricJson = metrics.find(metricKey);
    if (!metricJson || metricJson->isNull()) {
      return {false, Json::object({{"bound", key}, {"slack", nullptr}})};
    }
    const double metric = numberOf(*metricJson, std::string("metric ") + metricKey);
    const double slack = isMin ? metric - bound : bound - metric;
    // A NaN metric (nothing was scored) must not pass a bound.
    if (slack < 0.0 || std::isnan(slack)) pass = false;
    // Slack is scaled by the bound so that different units can be compared. An SNR of 42 against a
    // minimum of 40 gives 0.05, a mean KL of 0.008 against a maximum of 0.01 gives 0.2, so the SNR
    // bound is the tightest. The slack reported is the unscaled one, here 2.
    const double rel = bound == 0.0 ? slack : slack / std::max(std::fabs(bound), 1e-9);
    if (!tightest || rel < tightRel) {
      tightest = &key;
      tightSlack = slack;
      tightRel = rel;
    }
  }
  // Reached when every key was unknown or null; pass is then still true.
  if (!tightest) return {pass, nullptr};
  return {pass, Json::object({{"bound", *tightest}, {"slack", tightSlack}})};
}

}  // namespace ks
