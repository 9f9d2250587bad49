/*
 * Checks the conversion of uint8 image batches to float32 model input: a scale, an optional mean
 * and std per channel, and a channels-first or channels-last result. The input is laid out as
 * count, height, width, channels. One test compares fixture cases byte for byte with stored NumPy
 * results, one uses arrays small enough to follow by hand, and one pins the error texts.
 */
#include "core/eval/preprocess_images.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tensor/npz.h"
#include "tests/core/results/temp_dir.h"

using ks::DType;
using ks::Json;
using ks::JsonObject;
using ks::NDArray;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(KS_SOURCE_DIR) / "tests/fixtures/eval";

// memcpy reads the bits without breaking the aliasing rules. Comparing bits shows a rounding
// difference in the last place that a tolerance would hide.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

NDArray pixels(std::vector<uint8_t> values, NDArray::Shape shape) { return NDArray(DType::uint8, shape, values); }

}  // namespace

// Expected arrays: /usr/bin/python3 tests/fixtures/make_eval_fixtures.py (NumPy float32 pipeline).
TEST(PreprocessImages, EqualsTheNumPyFloat32PipelineBitForBit) {
  const NDArray images = ks::readNpz(kFixtures / "images.npz").at("images");
  const ks::NDArrayMap expected = ks::readNpz(kFixtures / "expected.npz");
  const Json cases = Json::parse(ks::test::readFile(kFixtures / "cases.json"));
  // Without this check an empty case list would let the loop below pass without testing anything.
  ASSERT_EQ(cases.size(), 5u);
  for (const auto& [name, pre] : cases.asObject()) {
    const NDArray got = ks::preprocessImages(images, pre.asObject());
    // The name of a case is also the key of its expected array, so cases.json and expected.npz
    // must change together.
    const NDArray& want = expected.at(name);
    EXPECT_EQ(got.dtype(), DType::float32) << name;
    EXPECT_EQ(got.shape(), want.shape()) << name;
    // Stops the test on a size difference, because memcmp would then read past the shorter buffer.
    ASSERT_EQ(got.bytes().size(), want.bytes().size()) << name;
    EXPECT_EQ(std::memcmp(got.bytes().data(), want.bytes().data(), got.bytes().size()), 0) << name;
  }
}

TEST(PreprocessImages, DefaultScaleAndLayouts) {
  // One pixel per channel: (1, 1, 1, 3).
  const NDArray px = pixels({255, 128, 0}, {1, 1, 1, 3});
  // Empty settings mean a scale of 1/255, no mean or std, and channels first, so 255 becomes 1.0
  // and the channel axis moves from last to second.
  const NDArray nchw = ks::preprocessImages(px, JsonObject{});
  EXPECT_EQ(nchw.shape(), (NDArray::Shape{1, 3, 1, 1}));
  EXPECT_EQ(nchw.data<float>()[0], 1.0f);
  // /usr/bin/python3 -c "import numpy as np; print(hex((np.float32(128) *
  //   np.float32(0.00392156862745098)).view(np.uint32)))"  -> 0x3f008081
  EXPECT_EQ(bitsOf(nchw.data<float>()[1]), 0x3f008081u);
  EXPECT_EQ(nchw.data<float>()[2], 0.0f);

  // (1, 2, 1, 2): h=0 (10, 20), h=1 (30, 40). Channels first moves channel 0 ahead.
  const NDArray grid = pixels({10, 20, 30, 40}, {1, 2, 1, 2});
  const JsonObject unit{{"scale", 1}};
  // Channel 0 holds 10 and 30 and channel 1 holds 20 and 40, which gives 10, 30, 20, 40.
  const NDArray first = ks::preprocessImages(grid, unit);
  EXPECT_EQ(std::vector<float>(first.data<float>().begin(), first.data<float>().end()),
            (std::vector<float>{10, 30, 20, 40}));
  const JsonObject last{{"scale", 1}, {"layout", "nhwc"}};
  const NDArray channelsLast = ks::preprocessImages(grid, last);
  EXPECT_EQ(channelsLast.shape(), (NDArray::Shape{1, 2, 1, 2}));
  // With channels last the input order stays, so index 1 is channel 1 of the first row (20);
  // channels first has 30 there.
  EXPECT_EQ(channelsLast.data<float>()[1], 20.0f);
  // The std list mixes an integer with a real number, and both must be accepted.
  const JsonObject normalised{{"scale", 1}, {"mean", Json::array({10, 20})}, {"std", Json::array({2, 4.0})}};
  const NDArray norm = ks::preprocessImages(grid, normalised);
  EXPECT_EQ(norm.data<float>()[1], 10.0f);  // (30 - 10) / 2
}

TEST(PreprocessImages, RejectsBadSettingsAndArrays) {
  // The last axis has length 3, which is where the "for 3 channels" in the messages comes from.
  const NDArray px = pixels({1, 2, 3, 4, 5, 6}, {1, 1, 2, 3});
  struct Case {
    const char* name;
    JsonObject pre;
    const char* message;
  };
  const Case cases[] = {
      {"mean without std", JsonObject{{"mean", Json::array({0, 0, 0})}}, "preprocess has \"mean\" but no \"std\""},
      {"short mean", JsonObject{{"mean", Json::array({0, 0})}, {"std", Json::array({1, 1, 1})}},
       "preprocess \"mean\" has 2 entries for 3 channels"},
      {"short std", JsonObject{{"mean", Json::array({0, 0, 0})}, {"std", Json::array({1})}},
       "preprocess \"std\" has 1 entries for 3 channels"},
      {"text scale", JsonObject{{"scale", "1/255"}}, "preprocess \"scale\" must be a number"},
      {"text mean", JsonObject{{"mean", Json::array({"a", 0, 0})}, {"std", Json::array({1, 1, 1})}},
       "preprocess \"mean\" must be a list of numbers"},
  };
  for (const Case& c : cases) {
    try {
      ks::preprocessImages(px, c.pre);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // The first array lacks an axis; the second has a valid shape, but its pixels are signed.
  EXPECT_THROW(ks::preprocessImages(NDArray::zeros(DType::uint8, {1, 2, 3}), {}), std::invalid_argument);
  EXPECT_THROW(ks::preprocessImages(NDArray::zeros(DType::int8, {1, 1, 1, 3}), {}), std::invalid_argument);
}
