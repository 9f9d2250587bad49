/*
 * Checks evalMetrics, which scores a model's outputs against reference arrays, and checkGate,
 * which holds the resulting figures against bounds. Stored fixtures are compared bit for bit, and
 * small hand-made arrays cover masks, null results and errors. The references are stacked along
 * their first axis while the outputs come as one map per sample, so samplesOf splits stacked
 * outputs into that form. The metrics object from the first function is what the second takes, as
 * the segmentation test shows with a NaN figure.
 */
#include "core/measure/eval_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.h"
#include "core/tensor/npz.h"
#include "tests/core/measure/fidelity_fixtures.h"

namespace ks::test {
namespace {

// Cuts an array along its first axis into one map per sample, all under the same output name.
std::vector<NDArrayMap> samplesOf(const NDArray& stacked, const std::string& name) {
  std::vector<NDArrayMap> out;
  for (int64_t i = 0; i < stacked.shape()[0]; ++i) out.push_back({{name, stacked[i].copy()}});
  return out;
}

}  // namespace

// Figures made by tests/fixtures/make_fidelity_fixtures.py; means and the 10th percentile by NumPy.
TEST(EvalMetrics, AgreesWithTheOracleBitForBit) {
  const Json expected = expectedFidelityFixtures();
  int cases = 0;
  for (const auto& [name, want] : expected.asObject()) {
    // rfind with position 0 can match just at the start, so this keeps the names that begin with
    // "eval_".
    if (name.rfind("eval_", 0) != 0) continue;
    SCOPED_TRACE(name);
    const NDArrayMap arrays = ks::readNpz(kFidelityFixtures / (name + ".npz"));
    NDArrayMap refs, inputs;
    std::string scored;
    for (const auto& [key, a] : arrays) {
      if (key.rfind("ref__", 0) == 0) {
        refs.set(key.substr(5), a);
        // A name with a further "__", such as y__low_margin, belongs to another reference and is
        // not scored itself. The first plain name is the output that "out" is compared with.
        if (scored.empty() && key.find("__", 5) == std::string::npos) scored = key.substr(5);
      }
      if (key.rfind("in__", 0) == 0) inputs.set(key.substr(4), a);
    }
    const Json got = ks::evalMetrics(want.at("kind").asString(), refs, samplesOf(arrays.at("out"), scored), inputs);
    ASSERT_TRUE(got.isObject());
    JsonObject w = want.asObject();
    // "kind" is an argument of the call and not a figure, so it is taken out of the copy before
    // the keys are compared, order included.
    w.erase("kind");
    EXPECT_EQ(got.asObject().keys(), w.keys());
    for (const auto& [key, v] : w) {
      SCOPED_TRACE(key);
      // asDouble also reads integer figures such as flips, so a change from int to double would go
      // unnoticed without this line.
      EXPECT_EQ(got.at(key).type(), v.type());
      EXPECT_EQ(got.at(key).asDouble(), v.asDouble());
    }
    ++cases;
  }
  // Without the exact count the test would pass even if no fixture name matched.
  EXPECT_EQ(cases, 5);
  // Two of the three flipped samples are decisive; every decisive sample is counted.
  EXPECT_EQ(expected.at("eval_logits").at("flips").asInt(), 2);
}

TEST(EvalMetrics, DecisiveFromATenthOfProbabilityOn) {
  // Two classes whose probabilities are 0.55 and 0.45 near ln(0.55/0.45): just above and just below.
  const double gap = std::log(0.55 / 0.45);
  // Two rows of two classes. A gap of ln(0.55/0.45), about 0.2007, gives probabilities 0.55 and
  // 0.45, which differ by 0.1; the small offsets keep rounding from deciding the result.
  const std::vector<double> rows = {0.0, gap + 1e-9, 0.0, gap - 1e-6};
  const std::vector<bool> mask = ks::decisiveMask(rows, 2);
  EXPECT_TRUE(mask[0]);
  EXPECT_FALSE(mask[1]);
  // The second argument is the number of rows: two values in two rows leave one class each, so
  // there is no runner-up to compare with.
  EXPECT_THROW(ks::decisiveMask(std::vector<double>{1, 2}, 2), std::out_of_range);
}

TEST(EvalMetrics, NullAndErrorForms) {
  const NDArrayMap refs = {{"y", f64({2, 3}, {1, 2, 3, 4, 5, 6})}};
  const std::vector<NDArrayMap> two = {{{"y", f64({3}, {1, 2, 3})}}, {{"y", f64({3}, {4, 5, 6})}}};
  // These four give null and do not throw: no outputs, no reference to score, one output for two
  // references, and a kind that is not known.
  EXPECT_TRUE(ks::evalMetrics("logits", refs, {}, {}).isNull());
  EXPECT_TRUE(ks::evalMetrics("logits", {{"y__low_margin", f64({1}, {0})}}, two, {}).isNull());
  EXPECT_TRUE(ks::evalMetrics("logits", refs, {two[0]}, {}).isNull());
  EXPECT_TRUE(ks::evalMetrics("boxes", refs, two, {}).isNull());

  const std::vector<NDArrayMap> wrongSize = {two[0], {{"y", f64({2}, {1, 2})}}};
  try {
    ks::evalMetrics("embedding", refs, wrongSize, {});
    // Reached if nothing was thrown; FAIL also leaves the test.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "output y has 2 values, want 3");
  }
  const std::vector<NDArrayMap> missing = {two[0], {{"z", f64({3}, {1, 2, 3})}}};
  EXPECT_THROW(ks::evalMetrics("embedding", refs, missing, {}), ks::JsonTypeError);
  const NDArrayMap oneClass = {{"y", f64({2, 1}, {1, 2})}};
  EXPECT_THROW(ks::evalMetrics("logits", oneClass, {{{"y", f64({1}, {1})}}, {{"y", f64({1}, {2})}}}, {}),
               std::out_of_range);
  // Two samples of zero values each: the shapes agree, but there is nothing to compute a figure
  // from, and that is an error, not null.
  const NDArrayMap noRow = {{"y", NDArray::zeros(DType::float32, {2, 0})}};
  const std::vector<NDArrayMap> emptyOut = {{{"y", f64({0}, {})}}, {{"y", f64({0}, {})}}};
  EXPECT_THROW(ks::evalMetrics("dense", noRow, emptyOut, {}), std::overflow_error);
}

TEST(EvalMetrics, TokenWeightsAndIdentity) {
  // One sample of two tokens with two values each. The cosines with the outputs below are 1 for
  // (1,0) against (2,0) and 0 for (0,1) against (1,0), so the plain mean is 0.5.
  const NDArrayMap refs = {{"h", f64({1, 2, 2}, {1, 0, 0, 1})}};
  // Row 0 agrees exactly, row 1 is orthogonal.
  const std::vector<NDArrayMap> outs = {{{"h", f64({1, 2, 2}, {2, 0, 1, 0})}}};
  EXPECT_EQ(ks::evalMetrics("dense", refs, outs, {}).at("token_cosine").asDouble(), 0.5);
  // The mask weights the tokens: keeping just the first leaves its cosine of 1.
  const NDArrayMap maskFirst = {{"attention_mask", NDArray(DType::int64, {1, 2}, std::vector<int64_t>{1, 0})}};
  EXPECT_EQ(ks::evalMetrics("dense", refs, outs, maskFirst).at("token_cosine").asDouble(), 1.0);
  // With all weights zero the result is defined as 0, not 0/0.
  const NDArrayMap zeroMask = {{"attention_mask", NDArray(DType::int64, {1, 2}, std::vector<int64_t>{0, 0})}};
  EXPECT_EQ(ks::evalMetrics("dense", refs, outs, zeroMask).at("token_cosine").asDouble(), 0.0);

  // The output is flat while the reference is 1x2x2; the number of values has to match, not the
  // shape. Equal arrays have no noise, and the ratio is then reported as the finite 120 dB.
  const Json same = ks::evalMetrics("embedding", refs, {{{"h", f64({4}, {1, 0, 0, 1})}}}, {});
  EXPECT_EQ(same.at("snr_db").asDouble(), 120.0);
  EXPECT_DOUBLE_EQ(same.at("mean_cosine").asDouble(), 1.0);
  // A zero reference with other outputs has no SNR.
  const NDArrayMap zero = {{"h", f64({1, 2}, {0, 0})}};
  EXPECT_TRUE(ks::evalMetrics("embedding", zero, {{{"h", f64({2}, {1, 0})}}}, {}).at("snr_db").isNull());
}

TEST(EvalMetrics, AllMaskedSegmentationScoresNothing) {
  const NDArray labels = NDArray(DType::uint8, {1, 1, 2}, std::vector<uint8_t>{0, 1});
  // A 1 in the low-margin mask takes the pixel out of the score, so here none is left and both
  // figures become NaN.
  const NDArray mask = NDArray(DType::uint8, {1, 1, 2}, std::vector<uint8_t>{1, 1});
  const NDArrayMap refs = {{"seg", labels}, {"seg__low_margin", mask}};
  // Two class planes over a 1x2 image: plane 0 is (1,0) and plane 1 is (0,1), so the highest class
  // per pixel is 0 then 1, equal to the labels.
  const std::vector<NDArrayMap> outs = {{{"seg", f64({1, 2, 1, 2}, {1, 0, 0, 1})}}};
  const Json m = ks::evalMetrics("dense", refs, outs, {});
  ASSERT_TRUE(m.isObject());
  EXPECT_EQ(m.asObject().keys(), (std::vector<std::string>{"n", "miou", "pixel_agree"}));
  EXPECT_TRUE(std::isnan(m.at("miou").asDouble()));
  EXPECT_TRUE(std::isnan(m.at("pixel_agree").asDouble()));
  // Unmasked, both pixels agree.
  const Json unmasked = ks::evalMetrics("dense", {{"seg", labels}}, outs, {});
  EXPECT_EQ(unmasked.at("miou").asDouble(), 1.0);
  EXPECT_EQ(unmasked.at("pixel_agree").asDouble(), 1.0);
  // A NaN mIoU passes no bound.
  EXPECT_EQ(ks::checkGate(m, Json::object({{"min_miou", 0.5}})).pass, Json(false));
}

TEST(CheckGate, Table) {
  struct Case {
    const char* name;
    Json metrics;
    Json gate;
    // Json and not bool, because without metrics or without a gate there is no verdict and the
    // result is null.
    Json pass;
    Json margin;
  };
  const Json logits = Json::object({{"n", 10}, {"snr_db", 33.0}, {"flips", 2}, {"mean_kl", 0.01}});
  // Slack is metric minus bound for min_ and bound minus metric for max_, and the tightest bound
  // is the one with the least slack relative to its size. For snr_db 33 against 30 that is 3/30 =
  // 0.1; for flips 2 against 2 it is 0, so max_flips is reported.
  const Case cases[] = {
      {"no metrics", nullptr, Json::object({{"min_snr_db", 30}}), nullptr, nullptr},
      {"empty metrics", Json::object(), Json::object({{"min_snr_db", 30}}), nullptr, nullptr},
      {"no gate", logits, nullptr, nullptr, nullptr},
      {"empty gate", logits, Json::object(), nullptr, nullptr},
      {"tightest by relative slack", logits, Json::object({{"min_snr_db", 30}, {"max_flips", 2}}), true,
       Json::object({{"bound", "max_flips"}, {"slack", 0.0}})},
      {"a bound of 0: the slack itself", logits, Json::object({{"max_mean_kl", 0}, {"min_snr_db", 30}}), false,
       Json::object({{"bound", "max_mean_kl"}, {"slack", -0.01}})},
      {"equal relative slacks: the first stays", logits, Json::object({{"min_snr_db", 33}, {"max_flips", 2}}),
       true, Json::object({{"bound", "min_snr_db"}, {"slack", 0.0}})},
      {"metric of another kind", logits, Json::object({{"min_miou", 0.5}, {"min_snr_db", 10}}), false,
       Json::object({{"bound", "min_miou"}, {"slack", nullptr}})},
      {"null metric counts as missing", Json::object({{"snr_db", nullptr}}), Json::object({{"min_snr_db", 1}}),
       false, Json::object({{"bound", "min_snr_db"}, {"slack", nullptr}})},
      {"only keys outside the table", logits, Json::object({{"require_top1", true}, {"min_cosine", 0.9}}), true,
       nullptr},
      {"null bound skipped", logits, Json::object({{"min_snr_db", nullptr}}), true, nullptr},
      {"missed bound", logits, Json::object({{"min_snr_db", 40}}), false,
       Json::object({{"bound", "min_snr_db"}, {"slack", -7.0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ks::GateVerdict v = ks::checkGate(c.metrics, c.gate);
    EXPECT_EQ(v.pass, c.pass);
    // A numeric slack comes from a subtraction and is compared with a tolerance; a null margin or
    // null slack must match exactly.
    if (c.margin.isObject() && c.margin.at("slack").isDouble()) {
      ASSERT_TRUE(v.margin.isObject());
      EXPECT_EQ(v.margin.at("bound"), c.margin.at("bound"));
      EXPECT_NEAR(v.margin.at("slack").asDouble(), c.margin.at("slack").asDouble(), 1e-12);
    } else {
      EXPECT_EQ(v.margin, c.margin);
    }
  }
  // A text as bound or as metric is a type error, unlike null, which skips the bound or counts as
  // a missing metric.
  EXPECT_THROW(ks::checkGate(logits, Json::object({{"min_snr_db", "30"}})), ks::JsonTypeError);
  EXPECT_THROW(ks::checkGate(Json::object({{"snr_db", "x"}}), Json::object({{"min_snr_db", 3}})),
               ks::JsonTypeError);
}

}  // namespace ks::test
