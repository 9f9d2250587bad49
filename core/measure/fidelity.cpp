/*
 * Compares one set of outputs with reference arrays, reduces the difference to a few figures and
 * tests those against a gate. The numeric helpers work on flat lists and address rows or classes
 * by offset and stride. fidelityOrThrow combines them over the arrays both sides share, and
 * outputFidelity turns its standard exceptions into null. passesGate then reads the resulting keys
 * and answers null when there is no SNR to judge.
 */
#include "core/measure/fidelity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/json/py_json.h"
#include "core/stats/np_stats.h"

namespace ks {

namespace fidelity {

double norm(std::span<const double> x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return std::sqrt(s);
}

double normDiff(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) throw std::invalid_argument("normDiff: lists of different lengths");
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    s += d * d;
  }
  return std::sqrt(s);
}

double dot(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) throw std::invalid_argument("dot: lists of different lengths");
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double log10(double x) { return std::log(x) / kLn10; }

double mean(std::span<const double> x) { return npMean(x); }

double cosRow(std::span<const double> x, std::span<const double> y, size_t start, size_t len) {
  // The last test catches a sum that wraps around: a huge len could otherwise produce a small end
  // and pass the first two.
  if (start + len > x.size() || start + len > y.size() || start + len < start) {
    throw std::out_of_range("cosRow: row " + std::to_string(start) + "+" + std::to_string(len) +
                            " outside the values");
  }
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  bool same = true;
  for (size_t i = start; i < start + len; ++i) {
    sxx += x[i] * x[i];
    syy += y[i] * y[i];
    sxy += x[i] * y[i];
    same = same && x[i] == y[i];
  }
  // Rows that agree exactly read as 1. The formula alone gives 0 for two all-zero rows and next to
  // 0 for equal rows of tiny values (near-empty rows of a probability map), whose norms fall under
  // the 1e-12 floor.
  if (same) return 1.0;
  const double p = std::sqrt(sxx) * std::sqrt(syy);
  // NaN is passed on explicitly, so the floor cannot replace it whatever the argument order of
  // std::max.
  const double denom = std::isnan(p) ? p : std::max(p, 1e-12);
  return sxy / denom;
}

size_t argmax(std::span<const double> v) {
  if (v.empty()) throw std::out_of_range("argmax of an empty list");
  size_t best = 0;
  if (std::isnan(v[0])) return 0;
  for (size_t i = 1; i < v.size(); ++i) {
    // The first NaN wins over every number. Among equal values the lowest index is kept, because
    // only a strictly larger one replaces it.
    if (std::isnan(v[i])) return i;
    if (v[i] > v[best]) best = i;
  }
  return best;
}

std::vector<double> softmax1(std::span<const double> v) {
  double m = -std::numeric_limits<double>::infinity();
  for (double x : v) {
    if (!std::isnan(x) && x > m) m = x;
  }
  std::vector<double> e(v.size());
  double sum = 0.0;
  for (size_t i = 0; i < v.size(); ++i) {
    // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow for finite
    // input: 1000 and 999 become 1 and 0.368, then 0.731 and 0.269. A NaN is ignored in the search
    // for the maximum but enters the sum, which turns the whole result into NaN.
    e[i] = std::exp(v[i] - m);
    sum += e[i];
  }
  for (double& x : e) x /= sum;
  return e;
}

namespace {

// Rank of a double under the total order: -0.0 before 0.0, every NaN equal and above everything.
bool totalLess(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // Sorting needs a consistent order, which plain < does not give once NaN is present.
  if (na || nb) return !na && nb;
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

}  // namespace

std::vector<size_t> topK(std::span<const double> v, size_t k) {
  std::vector<size_t> idx(v.size());
  std::iota(idx.begin(), idx.end(), size_t{0});
  // Ascending and stable, so the largest values end up last and the higher index wins a tie at the
  // cut. For 3, 1, 3 and k = 1 the result is index 2, while argmax gives 0.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return totalLess(v[a], v[b]); });
  const size_t take = std::min(k, idx.size());
  return std::vector<size_t>(idx.end() - static_cast<std::ptrdiff_t>(take), idx.end());
}

// Finds the best class of one position whose class values lie stride apart: with 3 classes over 4
// pixels, pixel 1 is read at 1, 5 and 9. Ties keep the lower class, and a NaN after the first
// value is passed over. Since v[base] is read unconditionally, callers must rule out zero classes.
size_t classAt(std::span<const double> v, size_t base, size_t stride, size_t classes) {
  size_t best = 0;
  double bestV = v[base];
  for (size_t k = 1; k < classes; ++k) {
    const double x = v[base + stride * k];
    if (x > bestV) {
      best = k;
      bestV = x;
    }
  }
  return best;
}

double argmaxAgree(std::span<const double> ref, std::span<const double> out, const std::vector<int64_t>& shape,
                   size_t axis) {
  if (axis >= shape.size()) throw std::out_of_range("argmaxAgree: axis outside the shape");
  const size_t classes = static_cast<size_t>(shape[axis]);
  size_t inner = 1;
  // For shape 2 x 3 x 4 x 5 and axis 1 there are 3 classes, inner is 20, a block holds 60 values
  // and outer is 2, so 40 positions are compared. On the last axis inner is 1 and the classes lie
  // side by side.
  for (size_t d = axis + 1; d < shape.size(); ++d) inner *= static_cast<size_t>(shape[d]);
  const size_t block = classes * inner;
  if (block == 0) throw std::domain_error("argmaxAgree: empty class block");
  const size_t outer = ref.size() / block;
  if (outer * block > out.size()) throw std::out_of_range("argmaxAgree: outputs shorter than the reference");
  size_t agree = 0;
  for (size_t i = 0; i < outer; ++i) {
    for (size_t j = 0; j < inner; ++j) {
      const size_t base = block * i + j;
      if (classAt(ref, base, inner, classes) == classAt(out, base, inner, classes)) ++agree;
    }
  }
  return static_cast<double>(agree) / static_cast<double>(inner * outer);
}

}  // namespace fidelity

namespace {

struct Pair {
  std::vector<double> ref;
  std::vector<double> out;
  std::vector<int64_t> shape;
};

Json fidelityOrThrow(const NDArrayMap& reference, const NDArrayMap& outputs, const std::string& kind) {
  using namespace fidelity;
  // Only NDArray values exist in our output maps; the name-to-number maps of other tooling cannot occur.
  std::vector<Pair> pairs;
  for (const auto& [name, refArr] : reference) {
    const NDArray* outArr = outputs.find(name);
    if (!outArr) continue;
    // Only the number of values has to match, not the shape; later steps use the reference's shape
    // for both sides.
    if (refArr.size() == 0 || refArr.size() != outArr->size()) continue;
    if (!refArr.dtype().isFloat() || !outArr->dtype().isFloat()) continue;
    pairs.push_back({refArr.toFloat64List(), outArr->toFloat64List(), refArr.shape()});
  }
  if (pairs.empty()) return nullptr;

  std::vector<double> ref, out;
  if (pairs.size() == 1) {
    ref = pairs[0].ref;
    out = pairs[0].out;
  } else {
    for (const auto& p : pairs) {
      ref.insert(ref.end(), p.ref.begin(), p.ref.end());
      out.insert(out.end(), p.out.begin(), p.out.end());
    }
  }

  // The norms cover all shared arrays joined into one list, so larger arrays weigh more in the SNR
  // and the cosine.
  const double a = norm(ref), b = norm(out), d = normDiff(out, ref);
  // Also catches finite values whose squares overflow to infinity.
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(d)) return nullptr;

  JsonObject f;
  // Tested before the zero reference, so an all-zero reference that is matched exactly gets the
  // top SNR, while any other output against it has no ratio and gives null.
  if (d == 0.0) {
    f.set("snr_db", kMaxSnrDb);
  } else if (a == 0.0) {
    return nullptr;
  } else {
    f.set("snr_db", capped(20.0 * fidelity::log10(a / d), kMaxSnrDb));
  }
  // All-zero outputs give 0 here rather than 0/0.
  f.set("cosine", b > 0.0 ? dot(ref, out) / (a * b) : 0.0);

  // The remaining figures use only the array with the most values; the first one wins a tie.
  const Pair* main = &pairs[0];
  for (const auto& p : pairs) {
    if (p.ref.size() > main->ref.size()) main = &p;
  }
  if (main->ref.size() < 2) {
    f.set("top1", nullptr);
  } else {
    f.set("top1", argmax(main->ref) == argmax(main->out));
  }

  // With five values or fewer each index would be among the top five, so the test would say
  // nothing.
  if (kind == "logits" && main->ref.size() > 5) {
    std::vector<double> sorted = main->ref;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<double> p = softmax1(sorted);
    f.set("top1_margin", p[p.size() - 1] - p[p.size() - 2]);
    const size_t o = argmax(main->out);
    const std::vector<size_t> top = topK(main->ref);
    f.set("top5", std::find(top.begin(), top.end(), o) != top.end());
  }

  const size_t rank = main->shape.size();
  // The class axis depends on kind and rank: axis 1 for dense arrays of rank 4, the last axis for
  // lm_logits. Dense arrays of rank 3 have no classes here and are compared as rows of the last
  // dimension.
  if (kind == "dense" && rank == 4) {
    f.set("argmax_agree", argmaxAgree(main->ref, main->out, main->shape, 1));
  } else if (kind == "dense" && rank == 3) {
    const size_t len = static_cast<size_t>(main->shape[2]);
    if (len == 0) return nullptr;
    const size_t rows = main->ref.size() / len;
    std::vector<double> cos(rows);
    for (size_t t = 0; t < rows; ++t) cos[t] = cosRow(main->ref, main->out, t * len, len);
    f.set("token_cosine", mean(cos));
  } else if (kind == "lm_logits" && rank >= 2) {
    f.set("argmax_agree", argmaxAgree(main->ref, main->out, main->shape, rank - 1));
  }
  return Json(std::move(f));
}

double numberOf(const Json& v, const std::string& what) {
  if (!v.isNumber()) throw JsonTypeError(what + " is " + v.typeName() + ", not a number");
  return v.asDouble();
}

}  // namespace

Json outputFidelity(const NDArrayMap& reference, const NDArrayMap& outputs, const std::string& kind) {
  try {
    return fidelityOrThrow(reference, outputs, kind);
  } catch (const std::exception&) {
    return nullptr;
  }
}

Json passesGate(const Json& fidelity, const JsonObject& gate) {
  if (!fidelity.isObject()) return nullptr;
  const Json* snr = fidelity.find("snr_db");
  if (!snr || snr->isNull()) return nullptr;

  static constexpr std::pair<const char*, const char*> kBounds[] = {
      {"min_snr_db", "snr_db"},
      {"min_cosine", "cosine"},
      {"min_argmax_agree", "argmax_agree"},
      {"min_token_cosine", "token_cosine"},
  };
  for (const auto& [gateKey, metricKey] : kBounds) {
    const Json* bound = gate.find(gateKey);
    // An absent or null bound is skipped, whereas a bound whose metric is missing fails the gate.
    if (!bound || bound->isNull()) continue;
    const double lo = numberOf(*bound, std::string("gate bound ") + gateKey);
    const Json* metric = fidelity.find(metricKey);
    if (!metric || metric->isNull()) return false;
    // Negating >= rather than using < makes a NaN metric fail.
    if (!(numberOf(*metric, std::string("fidelity ") + metricKey) >= lo)) return false;
  }

  const Json* require = gate.find("require_top1");
  if (!require || !truthy(*require)) return true;
  const Json top1 = fidelity.get("top1");
  // Only an explicit false goes on to the margin test; a null top1, as for a single-value array,
  // does not fail the gate.
  if (!(top1.isBool() && !top1.asBool())) return true;
  const Json* margin = fidelity.find("top1_margin");
  if (!margin || margin->isNull()) return false;
  // A changed first choice is excused when the reference itself was nearly tied and the new choice
  // is in its top five. A margin of 0.04 can pass this way, one of 0.25 cannot.
  if (numberOf(*margin, "fidelity top1_margin") < 0.1 && truthy(fidelity.get("top5"))) return true;
  return false;
}

}  // namespace ks
