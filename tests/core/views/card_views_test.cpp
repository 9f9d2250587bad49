/*
 * Checks how a result record with discrete cards becomes one table per pool of cards, and the text
 * lines shown for cards and pools. Most cases build a small record with a helper, pass it to
 * cardsViews and read back rows, percentages and box values. The rest call the text, label and
 * rounding helpers directly on hand-made values. Expected percentages are mostly written as the
 * arithmetic that yields them, so the median in use can be read from the divisor.
 */
#include "core/views/card_views.h"

#include <gtest/gtest.h>

namespace {

// A record of discrete cards: (target id, pool vendor model, solo TOPS or null, unit id).
struct Card {
  std::string id;
  std::string model;
  ks::Json tops;
  std::string unit;
};

// Each card is written twice under the same id, as a target with its device and as a score entry
// with its peak, so that a row can be joined to its score. The vendor field is "x" for all cards
// and so cannot be what splits them into pools. A null box leaves the "box" key out instead of
// storing null.
ks::Json record(const std::vector<Card>& cards, ks::Json box = nullptr) {
  ks::JsonArray targets;
  ks::Json scoreTargets = ks::Json::object();
  for (const Card& c : cards) {
    targets.push_back(ks::Json::object(
        {{"id", c.id},
         {"backend", "ort"},
         {"role", "gpu"},
         {"name", c.id},
         {"vendor", "x"},
         {"device", ks::Json::object({{"kind", "dgpu"}, {"model", c.model}, {"id", c.unit}})}}));
    scoreTargets.set(c.id, ks::Json::object({{"role", "gpu"}, {"peak", ks::Json::object({{"tops", c.tops}})}}));
  }
  ks::Json scores = ks::Json::object({{"targets", scoreTargets}});
  if (!box.isNull()) scores.set("box", box);
  return ks::Json::object({{"targets", targets}, {"scores", scores}});
}

TEST(CardsViews, EmptyWithoutScoresOrTargets) {
  EXPECT_TRUE(ks::cardsViews(ks::Json::object()).empty());
  // Scores of the wrong type count as no scores: the number 3 gives an empty result, not an
  // exception.
  EXPECT_TRUE(ks::cardsViews(ks::Json::object({{"scores", 3}})).empty());
  ks::Json r = record({{"o:a", "NVIDIA A", 100.0, "pci-10de-1#1"}, {"o:b", "NVIDIA A", 100.0, "pci-10de-1#2"}});
  // The scores stay in place, but without the target list there is no device to pool the cards by.
  r.asObject().erase("targets");
  EXPECT_TRUE(ks::cardsViews(r).empty());
}

TEST(CardsViews, FourIdenticalCardsWithoutBox) {
  // The slowest card comes first in the input but carries card number 4, so the row order checked
  // below cannot be mere input order.
  ks::Json r = record({{"o:d", "NVIDIA A", 90.0, "pci-10de-1#4"},
                       {"o:a", "NVIDIA A", 100.0, "pci-10de-1#1"},
                       {"o:b", "NVIDIA A", 100.0, "pci-10de-1#2"},
                       {"o:c", "NVIDIA A", 100.0, "pci-10de-1#3"}});
  std::vector<ks::CardsView> v = ks::cardsViews(r);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].role, "gpu");
  EXPECT_FALSE(v[0].box.has_value());
  ASSERT_EQ(v[0].rows.size(), 4u);
  std::vector<std::string> targets;
  for (const ks::CardRow& row : v[0].rows) {
    targets.push_back(row.target);
    // Both fields are optionals, so this tests presence and not value: a stored 0.0 would fail as
    // well.
    EXPECT_FALSE(row.boxTops || row.boxPct);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"o:a", "o:b", "o:c", "o:d"}));
  // The median of 90, 100, 100 and 100 is 100, so each percentage equals the TOPS figure. Against
  // the mean of 97.5 the first row would show about 102.6.
  EXPECT_DOUBLE_EQ(*v[0].rows[0].soloPct, 100.0);
  EXPECT_DOUBLE_EQ(*v[0].rows[3].soloPct, 90.0);
  EXPECT_EQ(v[0].rows[0].model, "A");
  EXPECT_EQ(ks::flagLine(v[0].rows[3]),
            v[0].rows[3].label + " (A): 90 % of the identical cards' median \u2014 check its cooling, power and PCIe link");
}

TEST(CardsViews, TwoPoolsTwoViewsWithTheirBoxBlocks) {
  // The block key joins role and pool vendor. The lists per_card and card_tops run in parallel, so
  // index 0 of both describes unit #1. There is no block for the NVIDIA pool, whose view must
  // therefore come out without box values.
  ks::Json box = ks::Json::object(
      {{"gpu-amd", ks::Json::object({{"per_card", ks::Json::array({ks::Json::object({{"unit", "pci-1002-1#1"}}),
                                                                    ks::Json::object({{"unit", "pci-1002-1#2"}})})},
                                     {"card_tops", ks::Json::array({40.0, 50.0})}})}});
  // The cards of the two pools alternate, so grouping cannot rely on neighbours in the list.
  ks::Json r = record({{"o:n1", "NVIDIA A", 100.0, "pci-10de-1#1"},
                       {"o:r1", "AMD R", 50.0, "pci-1002-1#1"},
                       {"o:n2", "NVIDIA A", 100.0, "pci-10de-1#2"},
                       {"o:r2", "AMD R", 50.0, "pci-1002-1#2"}},
                      box);
  std::vector<ks::CardsView> v = ks::cardsViews(r);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].rows[0].target, "o:n1");  // the pool that appears first
  EXPECT_FALSE(v[0].box.has_value());
  ASSERT_TRUE(v[1].box.has_value());
  // The box median is (40 + 50) / 2 = 45, so unit #1 reaches 88.9 % there. Alone it reaches 50 of
  // a median 50, which is 100 %, so the box figure is the worse one.
  EXPECT_DOUBLE_EQ(*v[1].rows[0].boxTops, 40.0);
  EXPECT_DOUBLE_EQ(*v[1].rows[0].boxPct, 40.0 * 100 / 45.0);
  EXPECT_DOUBLE_EQ(*v[1].rows[0].worstPct(), 40.0 * 100 / 45.0);
}

TEST(CardsViews, PercentagesOnlyAgainstTheSameModel) {
  ks::Json r = record({{"o:a", "NVIDIA A", 100.0, "pci-10de-1#1"},
                       {"o:b", "NVIDIA A", 50.0, "pci-10de-1#2"},
                       {"o:c", "NVIDIA B", 10.0, "pci-10de-1#3"}});
  std::vector<ks::CardsView> v = ks::cardsViews(r);
  ASSERT_EQ(v.size(), 1u);
  // Both models share a pool and a view, but the median for model A covers only 100 and 50, which
  // gives 75 and 133.3 %. With model B's 10 included the median would be 50 and this row would
  // show 200 %.
  EXPECT_DOUBLE_EQ(*v[0].rows[0].soloPct, 100.0 * 100 / 75.0);
  EXPECT_FALSE(v[0].rows[2].soloPct.has_value());  // a model with one card
  EXPECT_FALSE(v[0].rows[2].worstPct().has_value());
  // A lone card in its pool gives no view.
  EXPECT_TRUE(ks::cardsViews(record({{"o:a", "NVIDIA A", 100.0, "pci-10de-1#1"}, {"o:b", "AMD A", 100.0, "pci-1002-1#1"}})).empty());
}

TEST(CardRow, WorstOfThePercentages) {
  // The last two numbers are the solo and box percentages, and the smaller one is the worst. An
  // empty model leaves out the brackets after the label.
  ks::CardRow row{"GPU 1", "", "t", 1.0, 1.0, 92.0, 85.0};
  EXPECT_EQ(*row.worstPct(), 85.0);
  EXPECT_EQ(ks::flagLine(row), "GPU 1: 85 % of the identical cards' median \u2014 check its cooling, power and PCIe link");
  // An absent percentage is skipped and does not count as zero, so the solo figure now decides.
  row.boxPct.reset();
  EXPECT_EQ(*row.worstPct(), 92.0);
}

TEST(BoxLine, Texts) {
  // The model "mixed" turns into the word "cards", 812.34 is shown with one decimal, 97.6 as a
  // whole percent, and a false stable flag adds "unstable".
  ks::Json full = ks::Json::object({{"cards", 4},
                                    {"pool", "nvidia"},
                                    {"model", "mixed"},
                                    {"config", "fp16"},
                                    {"tops", 812.34},
                                    {"scaling_pct", 97.6},
                                    {"stable", false}});
  EXPECT_EQ(ks::boxLine("gpu", full),
            "NVIDIA GPU total 812.3 TOPS \u00b7 4 \u00d7 cards \u00b7 FP16 \u00b7 98 % scaling \u00b7 unstable");
  // An empty pool falls away, a null scaling drops its part of the line, and a true stable flag
  // adds nothing.
  ks::Json model = ks::Json::object({{"cards", 2}, {"pool", ""}, {"model", "NVIDIA GeForce RTX 4090"},
                                     {"config", "fp16"}, {"tops", 100.0}, {"scaling_pct", nullptr}, {"stable", true}});
  EXPECT_EQ(ks::boxLine("npu", model), "NPU total 100.0 TOPS \u00b7 2 \u00d7 RTX 4090 \u00b7 FP16");
  // With null TOPS the line gives a reason in place of a total: the "why" text if there is one,
  // else "not measured".
  EXPECT_EQ(ks::boxLine("gpu", ks::Json::object({{"pool", "amd"}, {"tops", nullptr}, {"why", "no attempt where every card ran and passed"}})),
            "AMD GPU total: no attempt where every card ran and passed");
  EXPECT_EQ(ks::boxLine("gpu", ks::Json::object({{"tops", nullptr}})), "GPU total: not measured");
}

TEST(FixedHalfUp, ExactBinaryValueHalfAwayFromZero) {
  // Cases from the exact values: 88.5 and 101.25 are exact halves, 0.15 lies below its half.
  EXPECT_EQ(ks::fixedHalfUp(88.5, 0), "89");
  EXPECT_EQ(ks::fixedHalfUp(101.25, 1), "101.3");
  EXPECT_EQ(ks::fixedHalfUp(0.15, 1), "0.1");
  // Halves move away from zero on the negative side too. Adding a half and taking the floor would
  // give -2.
  EXPECT_EQ(ks::fixedHalfUp(-2.5, 0), "-3");
  EXPECT_EQ(ks::fixedHalfUp(0.04, 1), "0.0");
  EXPECT_EQ(ks::fixedHalfUp(97.6, 0), "98");
}

TEST(Labels, RolesAndVendors) {
  EXPECT_EQ(ks::roleLabelOf("gpu"), "GPU");
  EXPECT_EQ(ks::roleLabelOf("tpu"), "TPU");
  EXPECT_EQ(ks::vendorLabel("intel"), "Intel");
  // A vendor id without a display name passes through unchanged.
  EXPECT_EQ(ks::vendorLabel("fake"), "fake");
}

}  // namespace
