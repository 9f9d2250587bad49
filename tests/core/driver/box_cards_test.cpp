/*
 * Checks the two halves of a box total: picking the cards that can run together, and scoring the
 * attempts they made. For the first half, a small builder fills entries, scores and target maps
 * that agree with each other, and boxCards joins them into groups. For the second, cards and
 * figures are made by hand and passed to scoreBox, with one figure per card in each attempt.
 */
#include "core/driver/box_cards.h"

#include <gtest/gtest.h>

#include "core/driver/box_score.h"

namespace {

// A scores block with one peak per target and the entries behind them.
struct Record {
  ks::JsonArray entries;
  ks::Json scores = ks::Json::object({{"targets", ks::Json::object()}});
  ks::BoxTargetMaps maps;
  // Writes one target into the scores, the entries and the three maps at once, so that they agree.
  // Use a new target name for each call, since the scores and maps are keyed by it.
  void add(const std::string& target, const std::string& role, double tops, const std::string& unit,
           std::optional<std::string> pool, const std::string& model = "M") {
    scores["targets"].set(target, ks::Json::object({{"role", role},
                                                    {"peak", ks::Json::object({{"tops", tops},
                                                                               {"workload", "peak_fp16"},
                                                                               {"precision", "fp16"}})}}));
    entries.push_back(ks::Json::object({{"workload", "peak_fp16"},
                                        {"kind", "peak"},
                                        {"target", target},
                                        {"precision", "fp16"},
                                        {"variant_id", "peak_fp16-" + target}}));
    // The unit stands for the physical card: two targets with the same unit count as one card.
    maps.unit[target] = unit;
    maps.model[target] = model;
    maps.pool[target] = pool;
  }
};

TEST(BoxCards, GroupsKeysAndOrder) {
  Record r;
  // Added as 10, 2, 1, while text order would be 1, 10, 2. The expected 1, 2, 10 therefore comes
  // from comparing the numbers.
  r.add("ort:gpu10", "gpu", 100, "nv#10", "nvidia");
  r.add("ort:gpu2", "gpu", 100, "nv#2", "nvidia");
  r.add("ort:gpu1", "gpu", 100, "nv#1", "nvidia");
  r.add("ort:amd0", "gpu", 50, "amd#1", "amd");
  r.add("ort:amd1", "gpu", 50, "amd#2", "amd");
  r.add("ort:npu", "npu", 40, "npu0", "fake");  // alone in its pool
  r.add("ort:cpu", "cpu", 5, "cpu", std::nullopt);
  ks::BoxGroups g = ks::boxCards(r.entries, r.scores, r.maps);
  ASSERT_EQ(g.size(), 2u);
  // Two groups share the role gpu, so each key carries its pool as a suffix.
  EXPECT_EQ(g[0].first, "gpu-nvidia");
  EXPECT_EQ(g[1].first, "gpu-amd");
  ASSERT_EQ(g[0].second.size(), 3u);
  EXPECT_EQ(g[0].second[0].unit, "nv#1");
  EXPECT_EQ(g[0].second[1].unit, "nv#2");
  EXPECT_EQ(g[0].second[2].unit, "nv#10");
  // The role and the pool are used for grouping but do not appear in the card's JSON.
  EXPECT_EQ(g[0].second[0].toJson().dump(),
            R"({"target":"ort:gpu1","unit":"nv#1","model":"M","workload":"peak_fp16","variant_id":"peak_fp16-ort:gpu1","precision":"fp16","solo_tops":100.0})");
}

TEST(BoxCards, OnePhysicalCardSeenTwiceKeepsTheHigherPeak) {
  // With 120 the later target replaces the first one on unit g#1; with 100 the two are equal.
  for (double second : {120.0, 100.0}) {
    Record r;
    r.add("a:gpu0", "gpu", 100, "g#1", "v");
    r.add("b:gpu0", "gpu", second, "g#1", "v");
    r.add("a:gpu1", "gpu", 100, "g#2", "v");
    ks::BoxGroups g = ks::boxCards(r.entries, r.scores, r.maps);
    ASSERT_EQ(g.size(), 1u);
    // A single group of its role goes by the role alone, without the pool.
    EXPECT_EQ(g[0].first, "gpu");
    ASSERT_EQ(g[0].second.size(), 2u);
    EXPECT_EQ(g[0].second[0].target, second > 100 ? "b:gpu0" : "a:gpu0");  // a tie keeps the first
  }
}

TEST(BoxCards, NoGroupWithoutTwoCards) {
  Record r;
  r.add("a:gpu0", "gpu", 100, "g#1", "v");
  // A GPU without a pool has no partner, even with the same role and the same peak.
  r.add("a:igpu", "gpu", 100, "igpu", std::nullopt);
  EXPECT_TRUE(ks::boxCards(r.entries, r.scores, r.maps).empty());
  EXPECT_TRUE(ks::boxCards({}, ks::Json::object(), {}).empty());
}

// The unit is set to the target, so cards with different targets are different physical cards.
ks::BoxCard card(std::string target, double solo, std::string precision = "fp16", std::string model = "M") {
  ks::BoxCard c;
  c.role = "gpu";
  c.target = std::move(target);
  c.unit = c.target;
  c.precision = std::move(precision);
  c.model = std::move(model);
  c.pool = "nvidia";
  c.soloTops = solo;
  return c;
}

// The gate is null by default, which does not keep an attempt from counting; false does.
ks::Json fig(double tops, ks::Json gate = nullptr) { return ks::Json::object({{"tops", tops}, {"gate_pass", gate}}); }

TEST(ScoreBox, CountedAttemptsMedianAndStability) {
  std::vector<ks::BoxCard> cards = {card("ort:a", 60), card("ort:b", 60)};
  // Sums 100, 101, 102 -> tops 101, spread 2/101 = 0.0198 -> stable.
  std::vector<ks::BoxAttempt> stable = {{fig(50), fig(50)}, {fig(50), fig(51)}, {fig(51), fig(51)}};
  ks::Json s = ks::scoreBox(cards, stable);
  EXPECT_EQ(s["counted"], ks::Json(3));
  EXPECT_EQ(s["tops"], ks::Json(101.0));
  EXPECT_EQ(s["solo_sum_tops"], ks::Json(120.0));
  EXPECT_DOUBLE_EQ(s["scaling_pct"].asDouble(), 100.0 * 101.0 / 120.0);
  EXPECT_EQ(s["stable"], ks::Json(true));
  // The attempt with the median sum is (50, 51), and the medians of the single cards are also 50
  // and 51.
  EXPECT_EQ(s["card_tops"].dump(), "[50.0,51.0]");
  EXPECT_EQ(s["model"], ks::Json("M"));
  EXPECT_EQ(s["config"], ks::Json("fp16"));
  EXPECT_EQ(s.asObject().keys(), (std::vector<std::string>{"cards", "pool", "model", "config", "per_card", "attempts",
                                                          "counted", "tops", "solo_sum_tops", "scaling_pct", "stable",
                                                          "card_tops"}));
  // Sums 100, 103 -> 101.5, spread 0.0296 -> unstable; one attempt is never stable.
  EXPECT_EQ(ks::scoreBox(cards, {{fig(50), fig(50)}, {fig(51), fig(52)}})["stable"], ks::Json(false));
  // One attempt has a spread of zero, so stability also depends on how many attempts counted.
  EXPECT_EQ(ks::scoreBox(cards, {{fig(50), fig(50)}})["stable"], ks::Json(false));
}

TEST(ScoreBox, AttemptsThatDoNotCount) {
  std::vector<ks::BoxCard> cards = {card("ort:a", 60), card("cuda:b", 60, "fp16", "N")};
  // The first card has good figures in each row; one bad or absent partner is enough to drop the
  // whole attempt.
  std::vector<ks::BoxAttempt> bad = {
      {fig(50), std::nullopt},                        // a card gave no figures
      {fig(50), ks::Json::object({{"ips", 1.0}})},    // no "tops"
      {fig(50), fig(50, false)},                      // failed its gate
      {fig(50)},                                      // too few items
  };
  ks::Json s = ks::scoreBox(cards, bad);
  EXPECT_EQ(s["attempts"], ks::Json(4));
  EXPECT_EQ(s["counted"], ks::Json(0));
  EXPECT_TRUE(s["tops"].isNull());
  EXPECT_EQ(s["why"], ks::Json("no attempt where every card ran and passed"));
  EXPECT_EQ(s["model"], ks::Json("mixed"));
  EXPECT_EQ(s["config"], ks::Json("mixed"));  // same precision, different backends
  // The solo sum is 0 here, so there is no ratio to give and the scaling is null.
  ks::Json zero = ks::scoreBox({card("ort:a", 0), card("ort:b", 0)}, {{fig(1), fig(1)}});
  EXPECT_TRUE(zero["scaling_pct"].isNull());
}

}  // namespace
