/*
 * Checks the JSON form of ks::RunJournal, first as constructed and then after its public fields
 * have been filled directly. The dumped text is compared, so key order and number form are part of
 * what these tests fix.
 */
#include "core/results/run_journal.h"

#include <gtest/gtest.h>

#include "core/json/py_json.h"

namespace {

using ks::Json;

TEST(RunJournal, FreshJournalForm) {
  ks::RunJournal j(Json::object({{"quick", false}}), {Json::object({{"workload", "w"}})}, 1797743359.25);
  EXPECT_EQ(ks::pyJsonDumps(j.toJson()),
            R"({"version": 1, "app_version": "3.3.0", "config": {"quick": false}, )"
            R"("steps": [{"workload": "w"}], "started": 1797743359.25, "pass": 0, "attempts": {}, )"
            R"("tried": {}, "errors": {}, "skipped": {}, "settled": {}, "crashed": {}, "in_flight": null})");
}

TEST(RunJournal, StepKeysAreDecimalTextsInEntryOrder) {
  ks::RunJournal j(Json::object(), {}, 0.0);
  j.pass = 2;
  j.tried[12] = 1;
  j.tried[3] = 2;
  j.tried[12] = 3;  // an existing step keeps its place
  j.attempts[12].push_back(Json::object({{"ips", 10.5}}));
  j.errors[3] = "failed to load or run";
  j.skipped[7] = "known runtime abort";
  j.settled[12] = "settled early";
  j.crashed[3].push_back({2, "worker crashed"});
  j.inFlight = std::make_pair(int64_t{12}, int64_t{4});
  const Json v = j.toJson();
  // Step 12 was entered before step 3, so it comes first; a numeric sort would turn them round.
  EXPECT_EQ(v.at("tried").asObject().keys(), (std::vector<std::string>{"12", "3"}));
  EXPECT_EQ(ks::pyJsonDumps(v.at("tried")), R"({"12": 3, "3": 2})");
  EXPECT_EQ(ks::pyJsonDumps(v.at("attempts")), R"({"12": [{"ips": 10.5}]})");
  EXPECT_EQ(ks::pyJsonDumps(v.at("crashed")), R"({"3": [{"attempt": 2, "why": "worker crashed"}]})");
  // The pair becomes a two-element array; in a fresh journal the same key is null.
  EXPECT_EQ(ks::pyJsonDumps(v.at("in_flight")), "[12, 4]");
  EXPECT_EQ(v.at("pass"), Json(2));
  EXPECT_EQ(v.at("started"), Json(0.0));
  // A whole number of seconds must stay a double and not turn into an integer.
  EXPECT_TRUE(v.at("started").isDouble());
}

}  // namespace
