/*
 * Builds the yardstick for judging a device result. probe_input makes a repeatable input in device
 * format, reference_rows carries a few of its rows through the whole chain in double precision
 * while imitating the device's storage rounding after each layer, and row_snr compares the device
 * output with those rows. The row list filled by reference_rows must be passed on to row_snr,
 * since it tells which output rows the reference values belong to.
 */
#include "backends/cublaslt/reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backends/cublaslt/chain.h"
#include "backends/cublaslt/formats.h"

namespace ks_lt {

namespace {

// What the device stores after layer l, as a real value.
double quantise(const Session& s, double v, int32_t l) {
  // Scaled formats use x_scales[l + 1], because entry 0 belongs to the chain's input. TF32 rounds
  // only a result that feeds another layer, so the last one keeps full float32 precision.
  switch (s.precision_code) {
    case kFp16: return f16_to_f32(f32_to_f16(static_cast<float>(v)));
    case kBf16: return bf16_to_f32(f32_to_bf16(static_cast<float>(v)));
    case kTf32: {
      const float f = static_cast<float>(v);
      return l + 1 < s.layers ? tf32_round(f) : f;
    }
    case kFp8: {
      const double sc = s.x_scales[l + 1];
      return static_cast<double>(e4m3_to_f32(f32_to_e4m3(static_cast<float>(v / sc)))) * sc;
    }
    default: {
      const double sc = s.x_scales[l + 1];
      // Under the default rounding mode ties go to even: v 1.25 with scale 0.5 is 2.5, stored as 2
      // and read back as 1.0.
      const double q = std::clamp(std::nearbyint(v / sc), -128.0, 127.0);
      return q * sc;
    }
  }
}

// TF32 values are held as full float32, so the rounding happens here, where they are read as
// operands.
double decoded(const Session& s, const unsigned char* bytes, uint64_t index, double scale) {
  const double v = value_at(s.precision_code, bytes, index, scale);
  return s.precision_code == kTf32 ? tf32_round(static_cast<float>(v)) : v;
}

bool scaled(const Session& s) { return s.precision_code == kFp8 || s.precision_code == kA8w8; }

}  // namespace

std::vector<unsigned char> probe_input(const Session& s) {
  const uint64_t n = static_cast<uint64_t>(s.m) * s.k;
  std::vector<float> values(n);
  // A fixed non-zero seed makes each run produce the same probe; xorshift would stay at zero if
  // started there. A remainder of 1500 gives 0.5, and the values span -1 to 1.
  uint32_t x = 0x4D595DF4u;
  for (uint64_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    values[i] = (static_cast<float>(x % 2001u) - 1000.0f) / 1000.0f;
  }
  if (scaled(s)) {
    // Stretches the probe to half the format's range: an int8 scale of 0.1 gives 0.1 * 127 * 0.5 =
    // 6.35, so values reach about 63.5 steps either way.
    const float factor = s.x_scales[0] * (s.precision_code == kFp8 ? 448.0f : 127.0f) * 0.5f;
    for (auto& v : values) v *= factor;
  }
  std::vector<unsigned char> out(s.act_bytes);
  encode_floats(s, values.data(), out.data());
  return out;
}

std::vector<double> reference_rows(const Session& s, const std::vector<unsigned char>& probe,
                                   std::vector<int64_t>& rows) {
  const int64_t m = s.m, k = s.k;
  const int64_t r = std::min<int64_t>(m, 8);
  rows.assign(static_cast<size_t>(r), 0);
  // Spreads at most 8 rows evenly over the input: m = 20 picks 0, 2, 5, 7, 10, 12, 15, 17, while m
  // = 3 picks all three.
  for (int64_t j = 0; j < r; ++j) rows[j] = m * j / r;
  std::vector<double> cur(static_cast<size_t>(r * k));
  const double x0 = scaled(s) ? s.x_scales[0] : 1.0;
  for (int64_t j = 0; j < r; ++j)
    for (int64_t c = 0; c < k; ++c) cur[j * k + c] = decoded(s, probe.data(), rows[j] * k + c, x0);
  std::vector<double> w(static_cast<size_t>(k * k));
  const uint64_t per = s.weight_bytes();
  for (int32_t l = 0; l < s.layers; ++l) {
    const unsigned char* src = s.host_weights.data() + per * static_cast<uint64_t>(l);
    const double ws = scaled(s) ? s.w_scales[l] : 1.0;
    for (int64_t i = 0; i < k * k; ++i) w[i] = decoded(s, src, static_cast<uint64_t>(i), ws);
    std::vector<double> next(cur.size(), 0.0);
    for (int64_t j = 0; j < r; ++j)
      for (int64_t i = 0; i < k; ++i) {
        // Each row is multiplied from the left into a row-major weight matrix. Zeros, which ReLU
        // produces in number, add nothing and skip the inner loop.
        const double a = cur[j * k + i];
        if (a == 0) continue;
        for (int64_t c = 0; c < k; ++c) next[j * k + c] += w[i * k + c] * a;
      }
    // ReLU comes before the storage rounding, and the rounded values become the next layer's
    // input, so rounding error builds up along the chain.
    for (auto& v : next) v = quantise(s, v < 0 ? 0.0 : v, l);
    cur.swap(next);
  }
  return cur;
}

double row_snr(const Session& s, const unsigned char* output, const std::vector<int64_t>& rows,
               const std::vector<double>& reference) {
  const std::vector<unsigned char> decoded_out = decode_output(s, output);
  const int64_t k = s.k;
  double signal = 0, noise = 0;
  for (size_t j = 0; j < rows.size(); ++j) {
    for (int64_t c = 0; c < k; ++c) {
      const uint64_t idx = static_cast<uint64_t>(rows[j] * k + c);
      double got;
      if (s.precision_code == kFp16) {
        uint16_t h;
        std::memcpy(&h, &decoded_out[2 * idx], 2);
        got = f16_to_f32(h);
      } else {
        float f;
        std::memcpy(&f, &decoded_out[4 * idx], 4);
        got = f;
      }
      // A single infinity or NaN in a sampled row settles the result at once.
      if (!std::isfinite(got)) return -200.0;
      const double ref = reference[j * k + c];
      signal += ref * ref;
      noise += (ref - got) * (ref - got);
    }
  }
  if (noise <= 0) return 200.0;
  // The floor on the signal keeps the logarithm finite when the reference is all zero. Signal 100
  // with noise 0.01 gives 40 dB.
  const double snr = 10.0 * std::log10(std::max(signal, 1e-30) / noise);
  return std::isfinite(snr) ? snr : -200.0;
}

}  // namespace ks_lt
