/*
 * Checks how stored evaluation arrays become samples a model can take. evalSample cuts one entry
 * from a batched array and fits it to the model input's shape and type. buildEvalSet reads the
 * input and reference archives, prepares the images and makes the first n samples. evalSet does
 * this for a workload and keeps the result for later calls. Most cases read the fixture pack, in
 * which inputs.npz stands in as the model's inputs and expected_samples.npz holds the wanted
 * bytes.
 */
#include "core/eval/eval_set.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/results/temp_dir.h"

namespace fs = std::filesystem;
using ks::DType;
using ks::JsonObject;
using ks::NDArray;
using ks::NDArrayMap;

namespace {

const fs::path kPack = fs::path(KS_SOURCE_DIR) / "tests/fixtures/eval/pack";

// Type and shape must be compared too, since {1, 4} and {4, 1} can hold equal bytes. The size
// check comes before memcmp so that it cannot read past the shorter array. Unlike a float
// comparison, bytes also tell 0.0 from -0.0.
bool sameBytes(const NDArray& a, const NDArray& b) {
  return a.dtype() == b.dtype() && a.shape() == b.shape() && a.bytes().size() == b.bytes().size() &&
         std::memcmp(a.bytes().data(), b.bytes().data(), a.bytes().size()) == 0;
}

// Element i holds i - 5, so a value read back tells its flat position: -1 is element 4, the start
// of row 1 in a {3, 4} array.
NDArray iota64(NDArray::Shape shape) {
  NDArray a = NDArray::zeros(DType::int64, shape);
  for (size_t i = 0; i < a.size(); ++i) a.setInt(i, static_cast<int64_t>(i) - 5);
  return a;
}

}  // namespace

TEST(EvalSample, ShapesAndTypesFollowTheModelInput) {
  struct Case {
    const char* name;
    NDArray array;
    // Empty means there is no model input to follow and is passed on as a null pointer; the sample
    // then keeps the array's type and a leading axis of 1.
    std::optional<NDArray> model;
    NDArray::Shape shape;
    DType dtype;
  };
  const Case cases[] = {
      {"images to a batch of one", NDArray::zeros(DType::float32, {27, 3, 224, 224}),
       NDArray::zeros(DType::float32, {1, 3, 224, 224}), {1, 3, 224, 224}, DType::float32},
      {"ids converted", iota64({27, 128}), NDArray::zeros(DType::int32, {1, 128}), {1, 128}, DType::int32},
      {"leading axis dropped", iota64({27, 128}), NDArray::zeros(DType::int32, {128}), {128}, DType::int32},
      {"no model input", iota64({27, 4, 2}), std::nullopt, {1, 4, 2}, DType::int64},
      {"reshaped to the model input", iota64({27, 8}), NDArray::zeros(DType::int64, {1, 2, 4}), {1, 2, 4},
       DType::int64},
  };
  for (const Case& c : cases) {
    // 26 is the last valid index of the 27 entries.
    const NDArray s = ks::evalSample(c.array, c.model ? &*c.model : nullptr, 26);
    EXPECT_EQ(s.shape(), c.shape) << c.name;
    EXPECT_EQ(s.dtype(), c.dtype) << c.name;
  }
  const NDArray ids = iota64({27, 128});
  const NDArray model = NDArray::zeros(DType::int32, {1, 128});
  const NDArray s = ks::evalSample(ids, &model, 2);
  // Row 2 covers elements 256 to 383, so its values run from 256 - 5 = 251 to 383 - 5 = 378 and
  // must survive the change from int64 to int32.
  EXPECT_EQ(s.getInt(0), 2 * 128 - 5);
  EXPECT_EQ(s.getInt(127), 3 * 128 - 6);
}

TEST(EvalSample, IsNeverAViewOfTheEvaluationArray) {
  NDArray source = iota64({3, 4});
  // The model input has the sample's own type and shape, so no conversion forces a copy; this is
  // where a view could slip through.
  const NDArray model = NDArray::zeros(DType::int64, {1, 4});
  const NDArray withModel = ks::evalSample(source, &model, 1);
  const NDArray without = ks::evalSample(source, nullptr, 1);
  // Element 4 is the first of row 1, which both samples were cut from. It held 4 - 5 = -1, and a
  // view would now show 999.
  source.setInt(4, 999);
  EXPECT_EQ(withModel.getInt(0), -1);
  EXPECT_EQ(without.getInt(0), -1);
}

// Expected samples: /usr/bin/python3 tests/fixtures/make_eval_fixtures.py (pack/expected_samples.npz).
TEST(BuildEvalSet, PreparesAndCutsTheSamples) {
  const NDArrayMap model = ks::readNpz(kPack / "inputs.npz");
  const JsonObject pre{{"mean", ks::Json::array({0.485, 0.456, 0.406})},
                       {"std", ks::Json::array({0.229, 0.224, 0.225})}};
  const ks::EvalSet set = ks::buildEvalSet(kPack / "eval_in.npz", kPack / "eval_ref.npz", 3, pre, &model);
  EXPECT_EQ(set.inputs.names(), (std::vector<std::string>{"image", "ids", "mask"}));
  EXPECT_EQ(set.inputs.at("image").dtype(), DType::uint8);  // kept as read
  EXPECT_EQ(set.reference.names(), (std::vector<std::string>{"logits"}));
  ASSERT_EQ(set.samples.size(), 3u);

  const NDArrayMap expected = ks::readNpz(kPack / "expected_samples.npz");
  for (int64_t i = 0; i < 3; ++i) {
    const NDArrayMap& s = set.samples[static_cast<size_t>(i)];
    EXPECT_EQ(s.names(), (std::vector<std::string>{"image", "ids", "mask"}));
    // The slice keeps a leading axis of length 1, which the shape check in sameBytes needs.
    EXPECT_TRUE(sameBytes(s.at("image"), expected.at("image").slice(i, i + 1))) << i;
    EXPECT_TRUE(sameBytes(s.at("ids"), expected.at("ids").slice(i, i + 1))) << i;
    // 3-d uint8 is never preprocessed; without a model input the leading axis stays.
    EXPECT_TRUE(sameBytes(s.at("mask"), expected.at("mask").slice(i, i + 1))) << i;
  }

  // Without a preprocess object the pixels are only converted to the model input's type, not scaled.
  const ks::EvalSet raw = ks::buildEvalSet(kPack / "eval_in.npz", kPack / "eval_ref.npz", 1, std::nullopt, &model);
  EXPECT_EQ(raw.samples[0].at("image").dtype(), DType::float32);
  EXPECT_EQ(raw.samples[0].at("image").getDouble(0), raw.inputs.at("image").getDouble(0));
}

TEST(BuildEvalSet, FailuresNameTheFile) {
  const NDArrayMap model = ks::readNpz(kPack / "inputs.npz");
  try {
    ks::buildEvalSet(kPack / "eval_in.npz", kPack / "eval_ref.npz", 5, std::nullopt, &model);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              (kPack / "eval_in.npz").string() + ": evaluation input 'image' holds 4 samples, n is 5");
  }
  try {
    // The text from "preprocess has" on is what preprocessImages reports by itself; buildEvalSet
    // puts the file and the input name in front.
    ks::buildEvalSet(kPack / "eval_in.npz", kPack / "eval_ref.npz", 2,
                     JsonObject{{"mean", ks::Json::array({0, 0, 0})}}, &model);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), (kPack / "eval_in.npz").string() +
                                         ": evaluation input 'image': preprocess has \"mean\" but no \"std\"");
  }
  // The error type tells the causes apart: filesystem_error for a file that is not there,
  // NpyFormatError for content that is no archive, and invalid_argument for settings that do not
  // fit the data.
  EXPECT_THROW(ks::buildEvalSet(kPack / "missing.npz", kPack / "eval_ref.npz", 1, std::nullopt, &model),
               fs::filesystem_error);
  ks::test::TempDir dir;
  ks::test::writeFile(dir / "bad.npz", "not a zip");
  EXPECT_THROW(ks::buildEvalSet(dir / "bad.npz", kPack / "eval_ref.npz", 1, std::nullopt, &model),
               ks::NpyFormatError);
}

TEST(WorkloadEvalSet, BuiltOnceAndKept) {
  ks::Workload none;
  // A workload without an eval spec is no error; it just has no set.
  EXPECT_EQ(ks::evalSet(none, nullptr), nullptr);

  ks::Workload w;
  w.id = "tiny";
  w.eval = ks::EvalSpec{kPack / "missing.npz", kPack / "eval_ref.npz", 2, std::nullopt, {}};
  EXPECT_THROW(ks::evalSet(w, nullptr), fs::filesystem_error);
  EXPECT_EQ(w.evalSetCache(), nullptr);  // a failure keeps nothing

  // The same workload gets a path that exists. The next call can succeed only if the failed one
  // left nothing behind that blocks a new build.
  w.eval->inputs = kPack / "eval_in.npz";
  const NDArrayMap model = ks::readNpz(kPack / "inputs.npz");
  std::shared_ptr<const ks::EvalSet> first = ks::evalSet(w, &model);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->samples.size(), 2u);
  // Comparing shared pointers compares addresses, so an equal but newly built set would fail here.
  EXPECT_EQ(ks::evalSet(w, &model), first);
}

TEST(WorkloadEvalSet, UsesTheWorkloadsOwnInputs) {
  ks::Workload w;
  w.id = "tiny";
  w.inputsPath = kPack / "inputs.npz";
  w.eval = ks::EvalSpec{kPack / "eval_in.npz", kPack / "eval_ref.npz", 1, std::nullopt, {}};
  // No inputs are passed, so evalSet has to take the types and shapes from the archive at
  // w.inputsPath.
  std::shared_ptr<const ks::EvalSet> set = ks::evalSet(w);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->samples[0].at("ids").dtype(), DType::int32);  // typed like the model's input
  EXPECT_EQ(set->samples[0].at("image").shape(), (NDArray::Shape{1, 3, 6, 5}));
  EXPECT_EQ(ks::evalSet(w), set);
}
