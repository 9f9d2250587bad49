/*
 * Converts a uint8 batch to float32 in one flat pass, scaling each element and, when a mean is
 * given, shifting and dividing it per channel. Scale, mean and std are checked before the output
 * is allocated; the layout is looked at last and only decides whether the channels-last result is
 * transposed.
 */
#include "core/eval/preprocess_images.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/tensor/float16.h"

namespace ks {

namespace {

// Reads one per-channel list, rounding each entry to float32. Entries beyond the channel count are
// ignored; a shorter list would send the pixel loop past its end, so it is refused.
std::vector<double> channelValues(const JsonObject& pre, const char* key, size_t channels) {
  const Json* v = pre.find(key);
  if (v == nullptr || !v->isArray())
    throw std::invalid_argument(std::string("preprocess \"") + key + "\" must be a list of numbers");
  std::vector<double> out;
  for (const Json& item : v->asArray()) {
    if (!item.isNumber() || item.isBool())
      throw std::invalid_argument(std::string("preprocess \"") + key + "\" must be a list of numbers");
    out.push_back(f32(item.asDouble()));
  }
  if (out.size() < channels)
    throw std::invalid_argument(std::string("preprocess \"") + key + "\" has " + std::to_string(out.size()) +
                                " entries for " + std::to_string(channels) + " channels");
  return out;
}

}  // namespace

NDArray preprocessImages(const NDArray& images, const JsonObject& pre) {
  if (images.dtype() != DType::uint8 || images.ndim() != 4)
    throw std::invalid_argument("images must be uint8 (N, H, W, C), not " + images.toString());
  const size_t channels = static_cast<size_t>(images.shape()[3]);

  double scale = kDefaultImageScale;
  if (const Json* s = pre.find("scale"); s != nullptr && !s->isNull()) {
    if (!s->isNumber()) throw std::invalid_argument("preprocess \"scale\" must be a number");
    scale = s->asDouble();
  }
  scale = f32(scale);

  const Json* meanValue = pre.find("mean");
  // A null mean counts as absent, and a std without a mean has no effect.
  const bool normalise = meanValue != nullptr && !meanValue->isNull();
  std::vector<double> mean, stdev;
  if (normalise) {
    const Json* s = pre.find("std");
    if (s == nullptr || s->isNull()) throw std::invalid_argument("preprocess has \"mean\" but no \"std\"");
    mean = channelValues(pre, "mean", channels);
    stdev = channelValues(pre, "std", channels);
  }

  NDArray out = NDArray::zeros(DType::float32, images.shape());
  std::span<const uint8_t> in = images.data<uint8_t>();
  std::span<float> dst = out.mutableData<float>();
  // Each step goes through f32 so the compiler can neither fuse nor widen across steps; with a
  // product of two floats exact in a double, every step rounds once, as float32 arithmetic does.
  for (size_t i = 0; i < in.size(); ++i) {
    // With the default scale byte 255 gives exactly 1 and byte 0 gives 0; a mean and std of 0.5
    // then map them to 1 and -1.
    double v = f32(static_cast<double>(in[i]) * scale);
    if (normalise) {
      // Channels are the last axis: with 3 of them, element 7 is channel 1 of the third pixel.
      // Zero channels mean zero elements, so the modulo is not reached.
      const size_t c = i % channels;
      v = f32(v - mean[c]);
      v = f32(v / stdev[c]);
    }
    dst[i] = static_cast<float>(v);
  }

  const Json* layout = pre.find("layout");
  // Unlike scale and mean, a null layout does not count as absent: it keeps channels last.
  const bool nchw = layout == nullptr || (layout->isString() && layout->asString() == "nchw");
  return nchw ? out.transpose() : out;
}

}  // namespace ks
