// What --seconds and --repeats do to the run configuration: no number keeps the default, a number
// that cannot work is refused.
#include <gtest/gtest.h>

#include <optional>

#include "cli/args/cli_parser.h"
#include "cli/commands/run_options.h"

namespace {

struct Outcome {
  std::optional<double> seconds;  // none: refused
  std::optional<int64_t> repeats;
};

Outcome configure(const std::vector<std::string>& args) {
  // The empty map keeps KESTRUM_SECONDS out of the result, so the tables see only the flags and
  // the defaults.
  const ks::BuildConfig build(false, ks::BuildEnv::dev, {});
  try {
    const ks::RunConfig c = ks::benchmarkConfig(ks::buildParser().parse(args), build);
    return {c.measure.minSeconds, c.repeats};
  } catch (const ks::RunOptionsError&) {
    return {};
  }
}

TEST(RunOptions, SecondsTable) {
  // An underscore counts only between digits: 1_0 is 10, but 1_ is not a number. 1e999 overflows
  // to infinity and 1e-999 underflows to zero, so both are refused like inf and 0.
  struct Case {
    std::string text;
    std::optional<double> want;  // none: usage error
  } cases[] = {
      {"x", 2.0},   {"", 2.0},      {"1..5", 2.0}, {"0x10", 2.0},  {"1_", 2.0},      {"0.5", 0.5},
      {" 2 ", 2.0}, {"1_0", 10.0},  {"+3", 3.0},   {"1e1", 10.0},  {"0", {}},        {"-1", {}},
      {"nan", {}},  {"-nan", {}},   {"inf", {}},   {"-inf", {}},   {"Infinity", {}}, {"1e999", {}},
      {"-0.0", {}}, {"1e-999", {}},
  };
  for (const auto& c : cases) {
    // The equals sign keeps an empty value, or one that starts with a minus, attached to its
    // option.
    const Outcome o = configure({"run", "--seconds=" + c.text});
    EXPECT_EQ(o.seconds, c.want) << "--seconds=" << c.text;
  }
  // --quick lowers the default to 1.0, and unreadable text falls back to that value, not to 2.0.
  EXPECT_EQ(configure({"run", "--quick", "--seconds=x"}).seconds, 1.0);
}

TEST(RunOptions, RepeatsTable) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"abc", 5}, {"2.5", 5}, {"", 5},     {"inf", 5}, {"3", 3},   {"+3", 3},
      {" 7 ", 7}, {"1_0", 10}, {"0", {}},  {"-3", {}}, {"-0", {}}, {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    const Outcome o = configure({"run", "--repeats=" + c.text});
    EXPECT_EQ(o.repeats, c.want) << "--repeats=" << c.text;
  }
}

TEST(RunOptions, TheKnobNeverRefuses) {
  // The same -1 that is refused as a flag gives the default when it comes from the environment.
  // Nothing is caught here, so a refusal would fail the test.
  const ks::BuildConfig build(false, ks::BuildEnv::dev, {{"KESTRUM_SECONDS", "-1"}});
  EXPECT_EQ(ks::benchmarkConfig(ks::buildParser().parse({"run"}), build).measure.minSeconds, 2.0);
  const ks::BuildConfig half(false, ks::BuildEnv::dev, {{"KESTRUM_SECONDS", "0.5"}});
  EXPECT_EQ(ks::benchmarkConfig(ks::buildParser().parse({"run"}), half).measure.minSeconds, 0.5);
}

}  // namespace
