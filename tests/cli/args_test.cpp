// The parser's rules over the program's own table.
#include <gtest/gtest.h>

#include "cli/args/cli_parser.h"

namespace {

using ks::ArgParseError;
using ks::buildParser;

// A comma list and a repeated option must give the same list, in command line order, whether a
// value follows as its own argument or after an equals sign.
TEST(ArgParser, RepeatableOptionsCollectAndSplitAtCommas) {
  auto p = buildParser();
  auto a = p.parse({"devices", "--backend", "onnxruntime,cublaslt"});
  auto b = p.parse({"devices", "--backend", "onnxruntime", "--backend=cublaslt"});
  EXPECT_EQ(a.list("backend"), (std::vector<std::string>{"onnxruntime", "cublaslt"}));
  EXPECT_EQ(a.list("backend"), b.list("backend"));
  // An empty value still counts as one element, while an option that was not given yields an empty
  // list, so the two cases stay distinct.
  EXPECT_EQ(p.parse({"devices", "--backend", ""}).list("backend"), (std::vector<std::string>{""}));
  EXPECT_TRUE(p.parse({"devices"}).list("backend").empty());
  EXPECT_EQ(p.parse({"run", "--role", "cpu,npu", "--role", "gpu"}).list("role"),
            (std::vector<std::string>{"cpu", "npu", "gpu"}));
}

TEST(ArgParser, SinglesFlagsPositionalsAndGlobalsAfterTheCommand) {
  auto p = buildParser();
  auto r = p.parse({"run", "--quick", "--seconds", "0.5", "-q", "--json=out.json", "--help"});
  EXPECT_EQ(r.command, "run");
  EXPECT_TRUE(r.flag("quick"));
  EXPECT_TRUE(r.flag("quiet"));
  EXPECT_TRUE(r.flag("help"));
  EXPECT_FALSE(r.flag("deep"));
  EXPECT_EQ(r.value("seconds"), "0.5");
  EXPECT_EQ(r.value("json"), "out.json");
  // An option that was not given reads as nullopt; the parser fills in no default.
  EXPECT_EQ(r.value("repeats"), std::nullopt);
  auto s = p.parse({"show", "a.json", "b.json"});
  EXPECT_EQ(s.positionals, (std::vector<std::string>{"a.json", "b.json"}));
  auto o = p.parse({"report", "r.json", "--open"});
  EXPECT_TRUE(o.flag("open"));
  EXPECT_EQ(o.positionals, (std::vector<std::string>{"r.json"}));
  auto hidden = p.parse({"diagnose", "--in-process"});
  EXPECT_TRUE(hidden.flag("in-process"));
  // The first word is no command, so the later "run" is not promoted to one: both words stay
  // positionals.
  auto noCommand = p.parse({"bogus", "run"});
  EXPECT_EQ(noCommand.command, std::nullopt);
  EXPECT_EQ(noCommand.positionals, (std::vector<std::string>{"bogus", "run"}));
  EXPECT_EQ(p.parse({"--version"}).command, std::nullopt);
}

TEST(ArgParser, Failures) {
  auto p = buildParser();
  const std::vector<std::vector<std::string>> bad = {
      {"--quick"},                 // a command's option before the command
      {"run", "--no-no-save"},     // no negated flags
      {"run", "--quick=1"},        // a flag takes no value
      {"run", "--ladder", "some"},  // not an allowed value
      {"run", "--json"},           // missing value
      {"worker", "-y"},
  };
  for (const auto& args : bad) EXPECT_THROW(p.parse(args), ArgParseError) << ::testing::PrintToString(args);
  try {
    p.parse({"run", "--frobnicate"});
    // Reached only when parse returns; without it a parser that accepts the option would pass the
    // test.
    FAIL();
  } catch (const ArgParseError& e) {
    // rfind with position 0 is a prefix test, so the rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Could not find an option named", 0), 0u);
  }
}

TEST(ArgParser, OptionListShowsVisibleOptionsInOrder) {
  auto p = buildParser();
  std::string list = p.optionList("diagnose");
  // The parser accepts --in-process, but the list must not mention it.
  EXPECT_EQ(list.find("in-process"), std::string::npos);
  // A name that is missing gives npos, the largest size_t, so losing --deep or --backend also
  // fails one of the two order checks.
  EXPECT_LT(list.find("--deep"), list.find("--backend"));
  EXPECT_LT(list.find("--backend"), list.find("--json-progress"));
  EXPECT_NE(list.find("also contention, auto-scheduler and reload probes on NPU targets"), std::string::npos);
  // The usage text in entry_test.cpp lists the same sixteen commands.
  EXPECT_EQ(p.commandNames().size(), 16u);
}

}  // namespace
