/*
 * Checks the built-in table of marketed figures, the normalising of cpu names and the lookup that
 * joins them. lookupSpec takes the cpu name from the system facts and gives a row only when a
 * single verified one matches; otherwise it gives null.
 */
#include "core/scoring/marketed_figures.h"

#include <gtest/gtest.h>

namespace {

using ks::Json;

Json factsWithCpu(const std::string& cpu) { return Json::object({{"os", "Linux"}, {"cpu", cpu}}); }

// Reduces a lookup to the name of the row found, or "none" for null, so that the tables below can
// compare plain texts.
std::string foundName(const Json& facts, std::string_view table = ks::kMarketedFiguresText) {
  Json e = ks::lookupSpec(facts, table);
  return e.isNull() ? "none" : e.at("name").asString();
}

TEST(MarketedFigures, TableHasItsTenRowsWithTheirKeys) {
  ks::JsonArray rows = ks::loadSpecs();
  ASSERT_EQ(rows.size(), 10u);
  const std::vector<std::string> keys = {"name", "tokens", "tops", "act", "weights", "sparse",
                                         "source", "as_of", "verified", "note"};
  int verified = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].asObject().keys(), keys) << i;
    EXPECT_TRUE(rows[i].at("weights").isNull());
    EXPECT_FALSE(rows[i].at("sparse").asBool());
    // Only the first row names a source; the other nine hold null there.
    EXPECT_EQ(rows[i].at("source").isNull(), i != 0) << i;
    verified += rows[i].at("verified").asBool();
  }
  EXPECT_EQ(verified, 2);
  EXPECT_EQ(rows[0].at("tops").asInt(), 45);
  Json about = Json::parse(ks::kMarketedFiguresText).at("about");
  EXPECT_EQ(about.asString().substr(0, 27), "Marketed NPU peak figures. ");
}

TEST(MarketedFigures, NormalizeBrand) {
  // Marks such as (R) and (TM) go, letters become lower case, and hyphens with the blanks around
  // them shrink to one space. The space at each end lets a word be matched together with its
  // borders.
  EXPECT_EQ(ks::normalizeBrand("Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU"),
            " snapdragon x elite x1e78100 qualcomm oryon cpu ");
  EXPECT_EQ(ks::normalizeBrand("Intel\u00ae Core\u2122 Ultra 7 258V"), " intel core ultra 7 258v ");
  // Nothing is left between the two border spaces.
  EXPECT_EQ(ks::normalizeBrand("  --  "), "  ");
  // A letter outside ASCII is dropped, so the word ends at "caf".
  EXPECT_EQ(ks::normalizeBrand("Caf\u00e9 M4"), " caf m4 ");
}

TEST(MarketedFigures, LookupMatchesWholeWordsOfOneVerifiedRow) {
  struct Case {
    const char* cpu;
    const char* want;
  };
  // The first three rows reach the same entry through different spellings of the part number:
  // joined, split by spaces and split by hyphens.
  const std::vector<Case> cases = {
      {"Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU", "Snapdragon X Elite X1E-78-100"},
      {"Snapdragon X Elite X1E 78 100", "Snapdragon X Elite X1E-78-100"},
      {"snapdragon x elite - x1e-78-100", "Snapdragon X Elite X1E-78-100"},
      {"Intel(R) Core(TM) Ultra 7 258V", "none"},  // unverified row, though it has a figure
      {"Apple M5 Pro", "Apple M5 family"},        // verified, tops null
      {"Apple M45", "none"},                      // no whole-word match
      {"M5 Apple", "none"},                       // word order matters
      {"Apple M4 Apple M5", "none"},              // two rows match
      {"AMD Ryzen 7 7840U", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(foundName(factsWithCpu(c.cpu)), c.want) << c.cpu;
  // A match does not promise a figure: a caller must check `tops` for null before using it.
  EXPECT_TRUE(ks::lookupSpec(factsWithCpu("Apple M5")).at("tops").isNull());
}

TEST(MarketedFigures, MissingCpuOrBadTableGivesNone) {
  EXPECT_EQ(foundName(Json::object({{"os", "Linux"}})), "none");
  EXPECT_EQ(foundName(factsWithCpu("")), "none");
  EXPECT_EQ(foundName(Json::object({{"cpu", 5}})), "none");
  // The table is not read at all without a cpu: a broken one changes nothing there.
  EXPECT_EQ(foundName(Json::object({}), "{"), "none");
  const std::string cpu = "Snapdragon X Elite X1E78100";
  // Broken JSON, a wrong top-level type, wrong or non-object entries and missing entries all give
  // an empty table instead of an exception.
  for (const char* bad : {"{", "[]", "{\"entries\": {}}", "{\"entries\": [1]}", "{\"about\": \"x\"}"}) {
    EXPECT_TRUE(ks::loadSpecs(bad).empty()) << bad;
    EXPECT_EQ(foundName(factsWithCpu(cpu), bad), "none") << bad;
  }
  // A row needs no more than these three keys to be found, and its token may be written in upper
  // case.
  EXPECT_EQ(foundName(factsWithCpu(cpu), R"({"entries": [{"name": "n", "tokens": ["X1E78100"], "verified": true}]})"),
            "n");
}

}  // namespace
