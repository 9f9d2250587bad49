/*
 * Checks how produced outputs are compared with reference outputs, at three levels: outputFidelity
 * over maps of arrays, the ks::fidelity routines over plain vectors, and passesGate, which judges
 * a map of figures against a gate. Stored fixtures come first and must match to the last bit;
 * small tables written by hand then cover the edges. From outputFidelity and passesGate, null
 * means that nothing could be judged, which the tables keep apart from false, a judged failure.
 */
#include "core/measure/fidelity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.h"
#include "core/tensor/npz.h"
#include "tests/core/measure/fidelity_fixtures.h"

using ks::DType;
using ks::Json;
using ks::JsonObject;
using ks::NDArray;
using ks::NDArrayMap;
using namespace ks::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

NDArray f32(NDArray::Shape shape, const std::vector<double>& v) {
  std::vector<float> f(v.begin(), v.end());
  return NDArray(DType::float32, std::move(shape), f);
}
NDArray vec(std::vector<double> v) {
  // The length is read before v is moved from: the order in which call arguments are evaluated is
  // not fixed, so v.size() inside the call could see an emptied vector.
  const auto n = static_cast<int64_t>(v.size());
  return f64({n}, std::move(v));
}

}  // namespace

// Figures made by tests/fixtures/make_fidelity_fixtures.py (sums left to right, log as ln / ln 10).
TEST(OutputFidelity, AgreesWithTheOracleBitForBit) {
  const Json expected = expectedFidelityFixtures();
  int cases = 0;
  for (const auto& [name, want] : expected.asObject()) {
    if (name.rfind("eval_", 0) == 0) continue;
    SCOPED_TRACE(name);
    const NDArrayMap arrays = ks::readNpz(kFidelityFixtures / (name + ".npz"));
    NDArrayMap ref, out;
    for (const auto& [key, a] : arrays) {
      // One archive holds both sides. Each prefix is five characters long, so ref__y and out__y
      // both become y, the name by which the two maps are matched.
      if (key.rfind("ref__", 0) == 0) ref.set(key.substr(5), a);
      if (key.rfind("out__", 0) == 0) out.set(key.substr(5), a);
    }
    const Json got = ks::outputFidelity(ref, out, want.at("kind").asString());
    ASSERT_TRUE(got.isObject());
    JsonObject w = want.asObject();
    // The kind is an argument and not a figure, and snr_db_np_log10 serves the last check of this
    // test; outputFidelity returns neither, so both go before the keys are compared.
    w.erase("kind");
    w.erase("snr_db_np_log10");
    // The loop below walks the wanted keys alone, so a figure too many in got shows up just here.
    EXPECT_EQ(got.asObject().keys(), w.keys());
    for (const auto& [key, v] : w) {
      SCOPED_TRACE(key);
      if (v.isBool()) {
        EXPECT_EQ(got.at(key), v);
      } else {
        EXPECT_EQ(got.at(key).asDouble(), v.asDouble());
      }
    }
    ++cases;
  }
  // Without this count, a fixture file that lost its entries would pass with nothing compared.
  EXPECT_EQ(cases, 6);
  // The fixtures hold a case where NumPy's log10 gives another last digit: our rule is the one kept.
  const Json& logits = expected.at("logits1000");
  EXPECT_NE(logits.at("snr_db").asDouble(), logits.at("snr_db_np_log10").asDouble());
}

// Exact copies have no noise, and their figure is a finite 120.0, not infinity. Where y is the one
// reference and its output is missing, of another length, of an integer type or not finite, the
// whole answer is null; where another output can still be compared, the figures come from that
// one. The margin and top5 are absent at five logits and present at six.
TEST(OutputFidelity, Edges) {
  struct Case {
    const char* name;
    NDArrayMap ref;
    NDArrayMap out;
    std::string kind;
    Json want;  // the whole map, or null
  };
  // The two largest are 2.0 and 1.9, with softmax shares of about 0.413 and 0.374, hence the
  // margin near 0.039 in the last row.
  const std::vector<double> six = {0.1, 2.0, 0.3, 1.9, -1.0, 0.0};
  const Case cases[] = {
      {"identical",
       {{"y", vec({1, 2, 3})}},
       {{"y", vec({1, 2, 3})}},
       "embedding",
       Json::object({{"snr_db", 120.0}, {"cosine", 1.0}, {"top1", true}})},
      {"identical zeros: no signal, cosine 0",
       {{"y", vec({0, 0})}},
       {{"y", vec({0, 0})}},
       "embedding",
       Json::object({{"snr_db", 120.0}, {"cosine", 0.0}, {"top1", true}})},
      {"zero reference, nonzero output", {{"y", vec({0, 0})}}, {{"y", vec({0, 1})}}, "embedding", nullptr},
      {"NaN in the outputs", {{"y", vec({1, 2})}}, {{"y", vec({1, kNaN})}}, "embedding", nullptr},
      {"infinity in the reference", {{"y", vec({kInf, 2})}}, {{"y", vec({1, 2})}}, "embedding", nullptr},
      {"output missing", {{"y", vec({1, 2})}}, {{"z", vec({1, 2})}}, "embedding", nullptr},
      {"other element count", {{"y", vec({1, 2})}}, {{"y", vec({1, 2, 3})}}, "embedding", nullptr},
      {"integer output",
       {{"y", vec({1, 2})}},
       {{"y", NDArray(DType::int64, {2}, std::vector<int64_t>{1, 2})}},
       "embedding",
       nullptr},
      {"empty reference", {{"y", vec({})}}, {{"y", vec({})}}, "embedding", nullptr},
      {"one value: top1 null",
       {{"y", vec({2})}},
       {{"y", vec({2})}},
       "logits",
       Json::object({{"snr_db", 120.0}, {"cosine", 1.0}, {"top1", nullptr}})},
      {"skipped names leave the rest",
       {{"bad", vec({1})}, {"y", vec({3, 4})}},
       {{"bad", vec({1, 2})}, {"y", vec({3, 4})}},
       "embedding",
       Json::object({{"snr_db", 120.0}, {"cosine", 1.0}, {"top1", true}})},
      {"logits of 5 values: no margin, no top5",
       {{"y", vec({0.1, 2.0, 0.3, 1.9, -1.0})}},
       {{"y", vec({0.1, 2.0, 0.3, 1.9, -1.0})}},
       "logits",
       Json::object({{"snr_db", 120.0}, {"cosine", 1.0}, {"top1", true}})},
      {"logits of 6 values",
       {{"y", vec(six)}},
       {{"y", vec(six)}},
       "logits",
       Json::object({{"snr_db", 120.0},
                     {"cosine", 1.0},
                     {"top1", true},
                     // /usr/bin/python3: p = softmax(sorted(six)); p[-1] - p[-2]
                     {"top1_margin", 0.039287471693377096},
                     {"top5", true}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = ks::outputFidelity(c.ref, c.out, c.kind);
    if (c.want.isNull()) {
      EXPECT_TRUE(got.isNull()) << got.dump();
      continue;
    }
    ASSERT_TRUE(got.isObject());
    EXPECT_EQ(got.asObject().keys(), c.want.asObject().keys());
    for (const auto& [k, v] : c.want.asObject()) {
      if (v.isDouble()) {
        EXPECT_EQ(got.at(k).asDouble(), v.asDouble()) << k;
      } else {
        EXPECT_EQ(got.at(k), v) << k;
      }
    }
  }
}

TEST(OutputFidelity, KindsPickTheirTaskFigureFromTheLargestOutput) {
  // Along axis 1 the reference's classes are 1, 0 and the output's 0, 0 (a tie goes to the first).
  const NDArray ref4 = f32({1, 2, 1, 2}, {0.0, 1.0, 1.0, 0.0});
  const NDArray out4 = f32({1, 2, 1, 2}, {0.9, 0.9, 0.2, 0.0});
  // small is equal on both sides and has two values to the four of seg, so a figure taken from it
  // would hide the disagreement. In seg one position of two agrees, which gives 0.5.
  const NDArrayMap ref = {{"small", vec({1, 2})}, {"seg", ref4}};
  const NDArrayMap out = {{"small", vec({1, 2})}, {"seg", out4}};
  const Json dense = ks::outputFidelity(ref, out, "dense");
  ASSERT_TRUE(dense.isObject());
  EXPECT_EQ(dense.at("argmax_agree").asDouble(), 0.5);
  EXPECT_FALSE(dense.contains("token_cosine"));
  // As lm logits, along the last axis: rows [0,1], [1,0] against [0.9,0.9], [0.2,0].
  EXPECT_EQ(ks::outputFidelity(ref, out, "lm_logits").at("argmax_agree").asDouble(), 0.5);
  EXPECT_FALSE(ks::outputFidelity(ref, out, "embedding").contains("argmax_agree"));
}

TEST(FidelityRoutines, ArgmaxSoftmaxTopK) {
  using namespace ks::fidelity;
  // The first of equal maxima wins, and the first NaN counts as the maximum: {2, NaN, 5} gives 1
  // although 5 is larger. NumPy's argmax has the same rule.
  EXPECT_EQ(argmax(std::vector<double>{1, 3, 3}), 1u);
  EXPECT_EQ(argmax(std::vector<double>{2, kNaN, 5}), 1u);
  EXPECT_EQ(argmax(std::vector<double>{kNaN, 9}), 0u);
  EXPECT_THROW(argmax(std::vector<double>{}), std::out_of_range);

  const auto p = softmax1(std::vector<double>{1, kNaN});
  EXPECT_TRUE(std::isnan(p[0]) && std::isnan(p[1]));
  const auto q = softmax1(std::vector<double>{0, 0});
  EXPECT_EQ(q[0], 0.5);

  // Ties on the boundary go to the higher indices; NaN ranks above every number; -0.0 below 0.0.
  auto set = [](std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // With no count given, topK takes five: of seven equal values, indices 2 to 6 stay. A shorter
  // input, as {3, 1} below, comes back whole.
  EXPECT_EQ(set(topK(std::vector<double>{1, 1, 1, 1, 1, 1, 1})), (std::vector<size_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(set(topK(std::vector<double>{kNaN, 5, 4, 3, 2, 1})), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(topK(std::vector<double>{0.0, -0.0}, 1), (std::vector<size_t>{0}));
  EXPECT_EQ(set(topK(std::vector<double>{3, 1})), (std::vector<size_t>{0, 1}));

  EXPECT_TRUE(std::isnan(cosRow(std::vector<double>{kNaN}, std::vector<double>{1}, 0, 1)));
  // A zero row against a nonzero one scores 0.0, but two zero rows score 1.0, unlike the cosine of
  // outputFidelity, which is 0.0 for identical zeros. The sign of a zero makes no difference.
  EXPECT_EQ(cosRow(std::vector<double>{0, 0}, std::vector<double>{1, 1}, 0, 2), 0.0);
  EXPECT_EQ(cosRow(std::vector<double>{1, 1}, std::vector<double>{0, -0.0}, 0, 2), 0.0);
  EXPECT_EQ(cosRow(std::vector<double>{0, -0.0, 7}, std::vector<double>{0, 0, 7}, 0, 2), 1.0);
  EXPECT_EQ(cosRow(std::vector<double>{3e-8, 6e-8}, std::vector<double>{3e-8, 6e-8}, 0, 2), 1.0);
  // The true cosine is about 0.998 (5.1e-15 over 5.109e-15). The result is far lower because a
  // floor replaces tiny norms in the divisor, yet the equal rows above must still give exactly
  // 1.0.
  EXPECT_LT(cosRow(std::vector<double>{3e-8, 6e-8}, std::vector<double>{3e-8, 7e-8}, 0, 2), 0.01) << "the floor";
  EXPECT_THROW(argmaxAgree(std::vector<double>{}, std::vector<double>{}, {1, 0}, 1), std::domain_error);
}

// The base figures are a near miss: top1 is false, but the margin of 0.05 is small and top5 holds,
// so require_top1 lets them through. Rows that change one of these facts show what that pass rests
// on.
TEST(PassesGate, Table) {
  const Json base = Json::object({{"snr_db", 30.0}, {"cosine", 0.999}, {"top1", false}, {"top1_margin", 0.05},
                                  {"top5", true}});
  auto with = [&](const char* key, Json v) {
    Json f = base;
    f.set(key, std::move(v));
    return f;
  };
  auto without = [&](const char* key) {
    Json f = base;
    f.asObject().erase(key);
    return f;
  };
  struct Case {
    const char* name;
    Json fidelity;
    JsonObject gate;
    Json want;
  };
  // No fidelity or a null snr_db gives null even for an empty gate. Bounds are inclusive, so 30.0
  // meets a minimum of 30.0, and a bound whose figure is absent fails instead of being skipped. A
  // margin of exactly 0.1 is no longer forgiven.
  const Case cases[] = {
      {"no fidelity", nullptr, {}, nullptr},
      {"snr null", with("snr_db", nullptr), {}, nullptr},
      {"empty gate", base, {}, true},
      {"snr bound met", base, {{"min_snr_db", 30.0}}, true},
      {"snr bound missed", base, {{"min_snr_db", 30.5}}, false},
      {"null bound ignored", base, {{"min_snr_db", nullptr}}, true},
      {"cosine missing", without("cosine"), {{"min_cosine", 0.99}}, false},
      {"argmax_agree missing", base, {{"min_argmax_agree", 0.5}}, false},
      {"top1 miss forgiven: undecided reference, in top five", base, {{"require_top1", true}}, true},
      {"margin 0.1 is decided", with("top1_margin", 0.1), {{"require_top1", true}}, false},
      {"not in top five", with("top5", false), {{"require_top1", true}}, false},
      {"no margin", without("top1_margin"), {{"require_top1", true}}, false},
      {"top1 null passes", with("top1", nullptr), {{"require_top1", true}}, true},
      {"require_top1 false", base, {{"require_top1", false}}, true},
      {"require_top1 0", base, {{"require_top1", 0}}, true},
      {"require_top1 text is truthy", with("top1_margin", 0.5), {{"require_top1", "yes"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ks::passesGate(c.fidelity, c.gate), c.want);
  }
  // Text where a number belongs throws, whether it stands in the gate or in the figures, and is
  // not taken for a failed bound.
  EXPECT_THROW(ks::passesGate(base, {{"min_snr_db", "12"}}), ks::JsonTypeError);
  EXPECT_THROW(ks::passesGate(with("cosine", "x"), {{"min_cosine", 0.5}}), ks::JsonTypeError);
}
