/*
 * Runs stepOutcome over a table with the kinds of attempt result and checks which of stats, error
 * and stopped comes out.
 */
#include "core/driver/measure_step.h"

#include <gtest/gtest.h>

namespace {

TEST(StepOutcome, EachAttemptResultKind) {
  using ks::Json;
  using ks::JsonObject;
  // A row expects stats or an error, not both, and a stopped attempt has neither. The rate decides
  // where an error goes: with a null "ips" it becomes the outcome's error, beside a real rate it
  // stays inside the stats.
  struct Case {
    const char* name;
    ks::AttemptResult result;
    std::optional<std::string> stats;  // dump of the stats
    std::optional<std::string> error;
    bool stopped;
  };
  const Case cases[] = {
      {"error without a rate", ks::AttemptDone{JsonObject{{"ips", nullptr}, {"error", "bad"}}, std::nullopt}, {}, "bad", false},
      {"error beside a rate stays stats", ks::AttemptDone{JsonObject{{"ips", 1.0}, {"error", "late"}}, std::nullopt},
       R"({"ips":1.0,"error":"late"})", {}, false},
      {"no stats", ks::AttemptDone{std::nullopt, std::nullopt}, {}, "failed to load or run", false},
      {"partial", ks::AttemptCrashedAfterPartial{JsonObject{{"ips", 2.0}}, "crashed (SIGSEGV)"},
       R"x({"ips":2.0,"error":"accuracy check crashed (SIGSEGV)"})x", {}, false},
      {"crashed", ks::AttemptCrashed{"worker lost"}, {}, "worker lost", false},
      {"error", ks::AttemptError{"ValueError: x"}, {}, "ValueError: x", false},
      {"stopped", ks::AttemptStopped{}, {}, {}, true},
  };
  for (const Case& c : cases) {
    ks::StepOutcome out = ks::stepOutcome(c.result);
    // Comparing the dumped text also checks the order of the keys.
    EXPECT_EQ(out.stats ? std::optional<std::string>(out.stats->dump()) : std::nullopt, c.stats) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_EQ(out.stopped, c.stopped) << c.name;
  }
}

}  // namespace
