// `verify` and `show` through the program, with fresh data folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_process.h"

namespace {

namespace fs = std::filesystem;
using kst::runProgram;

// Runs the program's read-only commands and compares exit code, output and error text exactly or
// by their fixed parts. Each test gets an empty data folder and an environment naming it, and
// changes that environment between calls to choose the pack or to act as a slim build. The tests
// of show first run accept, whose effect lasts in the shared data folder. One of them has the
// scripted program save a record and then shows that file, so two programs have to agree on the
// text.
const fs::path kBundled = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads";
const fs::path kFixtures = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures";

// The environment is a plain member that tests edit as they go, so a setting stays in force for
// the later calls of the same test.
class InspectCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kst::freshDir("inspectcmd");
    env = {{"KESTRUM_DATA", data.string()}};
  }
  void TearDown() override { fs::remove_all(data); }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(InspectCommands, VerifyTheBundledPackThenAChangedByte) {
  if (!fs::exists(kBundled / "manifest.json")) GTEST_SKIP() << "no bundled pack in this build";
  // verify needs no accepted terms.
  auto r = runProgram({"verify"}, env);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_TRUE(r.out.ends_with("files checked\nVERIFIED\n")) << r.out;
  EXPECT_NE(r.out.find(": manifest pinned, "), std::string::npos) << r.out;

  const fs::path pack = data / "pack";
  // The byte is changed in a copy, so the bundled pack stays intact for other tests. The path is
  // resolved first, which removes its ".." and follows any link.
  fs::copy(fs::canonical(kBundled), pack, fs::copy_options::recursive);
  fs::path model;
  for (const auto& e : fs::recursive_directory_iterator(pack))
    if (e.path().extension() == ".onnx") {
      // The order of the directory walk is not fixed, so any model may be found; the expected
      // message is built from the path that was.
      model = e.path();
      break;
    }
  ASSERT_FALSE(model.empty());
  {
    // Opening for both reading and writing keeps the file's content. The block closes the stream,
    // so the changed byte is on disk before verify reads it.
    std::fstream f(model, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(10);
    char c = 0;
    f.get(c);
    // Reading moved the position to 11, so it has to be set back; a file stream also needs a seek
    // between reading and writing.
    f.seekp(10);
    f.put(static_cast<char>(c ^ 1));
  }
  env["KESTRUM_WORKLOADS"] = pack.string();
  auto changed = runProgram({"verify"}, env);
  // A pack that fails the check ends with 1, while a pack that is not there ends with 2, as the
  // next test shows.
  EXPECT_EQ(changed.code, 1);
  EXPECT_NE(changed.out.find("\n  hash mismatch: " + model.lexically_relative(pack).string() + "\n"), std::string::npos)
      << changed.out;
  EXPECT_TRUE(changed.out.ends_with("NOT VERIFIED\n")) << changed.out;
}

TEST_F(InspectCommands, VerifyWithoutAPack) {
  env["KESTRUM_WORKLOADS"] = (data / "none").string();
  auto r = runProgram({"verify"}, env);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "No workload pack found (workloads/manifest.json).\n");
}

TEST_F(InspectCommands, VerifyOnASlimBuildBeforeAnyDownload) {
  env["KESTRUM_SLIM"] = "1";
  auto r = runProgram({"verify"}, env);
  // A slim build with nothing downloaded is a normal state, so it succeeds, but the output stops
  // short of the word VERIFIED.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(": manifest pinned, nothing downloaded yet\n")) << r.out;
}

TEST_F(InspectCommands, ShowPrintsTheSummaryTheRunPrinted) {
  runProgram({"accept"}, env);
  env["KESTRUM_WORKLOADS"] = (kFixtures / "fidelity" / "pack").string();
  // Ten ticks of 1 ms for each step keep the scripted run short.
  env["FAKE_RUN_STEP_MS"] = "10";
  auto run = kst::runProgramAt(std::string(KS_TEST_BIN_DIR) + "/kestrum-cli-fakerun", {"run", "--quick", "--no-report"}, env);
  ASSERT_EQ(run.code, 0) << run.err;
  const size_t saved = run.out.find("\n  saved ");
  ASSERT_NE(saved, std::string::npos) << run.out;
  // The marker is 9 characters long with its newline. The search for the line's end starts one
  // further on so that it does not find that same newline. With the marker at 100 and the end at
  // 150, the path is the 41 characters from 109.
  const std::string path = run.out.substr(saved + 9, run.out.find('\n', saved + 1) - saved - 9);
  auto shown = runProgram({"show", path}, env);
  EXPECT_EQ(shown.code, 0) << shown.err;
  // The run's output is its progress lines, then the summary, then what was saved.
  ASSERT_GT(shown.out.size(), 40u) << shown.out;
  EXPECT_TRUE(run.out.substr(0, saved).ends_with(shown.out)) << run.out << "\n---\n" << shown.out;

  // A summary with every block, against its golden text.
  auto golden = runProgram({"show", (kFixtures / "cli" / "summary_roles.json").string()}, env);
  EXPECT_EQ(golden.code, 0) << golden.err;
  EXPECT_EQ(golden.out, kst::readFile(kFixtures / "cli" / "summary_roles.txt"));
}

TEST_F(InspectCommands, ShowRefusesWhatIsNotOneRecord) {
  runProgram({"accept"}, env);
  const fs::path arr = data / "arr.json", none = data / "noentries.json", bad = data / "bad.json";
  // Each of these streams is a temporary that closes at the end of its statement, so the files are
  // complete before the program reads them.
  std::ofstream(arr) << "[1, 2]";
  std::ofstream(none) << R"({"entries": {}})";
  // The text is 6 characters long and a value is missing at its end, hence "column 7 (char 6)" in
  // the expected message: columns count from 1, characters from 0.
  std::ofstream(bad) << "{\"a\": ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"show"}, "kestrum-cli show: expected one file\n"},
      {{"show", arr.string(), none.string()}, "kestrum-cli show: expected one file\n"},
      {{"show", arr.string()}, "kestrum-cli show: " + arr.string() + " is not a JSON object\n"},
      {{"show", none.string()}, "kestrum-cli show: " + none.string() + " is not a result record (no entries list)\n"},
      {{"show", (data / "missing.json").string()},
       "kestrum-cli show: cannot read " + (data / "missing.json").string() + " (No such file or directory)\n"},
      {{"show", data.string()}, "kestrum-cli show: cannot read " + data.string() + " (Is a directory)\n"},
      {{"show", bad.string()}, "kestrum-cli show: " + bad.string() + " is not JSON (Expecting value: line 1 column 7 (char 6))\n"},
  };
  for (const Case& c : cases) {
    auto r = runProgram(c.args, env);
    EXPECT_EQ(r.code, 2) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    // A refusal goes to the error stream only, so a script reading the output never gets half a
    // summary.
    EXPECT_EQ(r.out, "");
  }
}

// A saved record is anyone's file: its texts reach the terminal escaped, its broken UTF-8 as U+FFFD and
// its NaN figures as the dash.
TEST_F(InspectCommands, ShowPrintsTheRecordsTextsEscaped) {
  runProgram({"accept"}, env);
  const fs::path file = data / "crafted.json";
  std::ofstream(file) << R"({"app_version": "3.3.0\u001b[2J", "score_version": "3.3",
    "system": {"os": "Linux\u001b]52;c;ZXZpbA==\u0007", "os_version": "6\u202e1", "cpu": "AMD\u0000X"},
    "scores": {"kestrum": {"tops": NaN, "role": "gpu", "name": "RTX\u009b31m\ud800", "precision": "fp16",
                           "workload": "peak_1x1x1"},
               "targets": {"cpu\u001b[1A": {"role": "cpu", "peak": {"tops": 1.5}, "overall": {}}}},
    "verification": {"verified": true, "manifest": "pinned", "files_checked": NaN},
    "entries": [{"skipped": "x\r\u001b[2KVALID"}]})";
  auto r = runProgram({"show", file.string()}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string& part :
       {std::string("Kestrum 3.3.0\\x1b[2J \xC2\xB7 score v3.3"), std::string("Linux\\x1b]52;c;ZXZpbA==\\x07 6\\u202e1"),
        std::string("  KESTRUM SCORE  \xE2\x80\x94 TOPS   GPU \xC2\xB7 RTX\\x9b31m\xEF\xBF\xBD \xC2\xB7 FP16"),
        std::string("(manifest pinned, \xE2\x80\x94 files checked)"), std::string("  cpu\\x1b[1A  "),
        std::string("  skipped 1: x\\r\\x1b[2KVALID\n")})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n---\n" << r.out;
  // The unsigned type matters: as signed values, the bytes of the dash and the middle dot would be
  // negative and fail the comparison. Newline is the one control character allowed.
  for (unsigned char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  // The byte check above lets through everything from 0x80 up, so the UTF-8 forms of U+009B,
  // U+202E and the lone surrogate are looked for separately, along with a figure printed as "nan".
  for (const char* raw : {"\xC2\x9b", "\xE2\x80\xAE", "\xED\xA0\x80", "nan"})
    EXPECT_EQ(r.out.find(raw), std::string::npos) << raw << "\n" << r.out;
}

}  // namespace
