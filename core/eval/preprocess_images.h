// Turning 8-bit channels-last image batches into the float32 inputs a model expects, rounded
// step by step as float32 arithmetic rounds, so the inputs equal the reference tooling's bit for bit.
#pragma once

#include "core/json/json.h"
#include "core/tensor/nd_array.h"

namespace ks {

// The scale used when "scale" is absent or null: the double 1/255.
inline constexpr double kDefaultImageScale = 0.00392156862745098;

// `images` is uint8 (N, H, W, C). Per element v = f32(x * scale), then with "mean":
// v = f32(v - mean[c]), v = f32(v / std[c]); scale, mean and std are first rounded to float32.
// "layout" absent or "nchw" gives (N, C, H, W); any other layout stays channels last.
// Throws std::invalid_argument on a bad array or preprocess object.
NDArray preprocessImages(const NDArray& images, const JsonObject& preprocess);

}  // namespace ks
