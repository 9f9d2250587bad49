// The program's front as a user meets it: usage, version, help, consent, exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_process.h"
#include "core/json/json.h"

namespace {

namespace fs = std::filesystem;
using kst::runProgram;

// Compared as a whole, so the order of the commands and the line ends count.
const std::string kUsage =
    "usage: kestrum-cli [--accept-terms] <command> [options]\n"
    "\n"
    "commands: devices, workloads, update, info, verify, fetch, report, show, share, upload, legal, accept, "
    "sign-check, run, diagnose, worker\n";

const std::string kNotice =
    "Kestrum is free to use under its Terms of Use and Privacy Policy. Kestrum cannot be used without accepting "
    "both documents.\n"
    "\n"
    "Completed runs are shared with the Kestrum results database; you can turn sharing off later.\n"
    "\n"
    "Read them: kestrum-cli legal\n";
const std::string kRefusal =
    "kestrum-cli: the Kestrum Terms of Use and Privacy Policy are not accepted. Accept them with `kestrum-cli "
    "accept`, or pass --accept-terms.\n";
// The version named here is also the value that accepting stores as terms_accepted, so new terms
// change these texts and the checks on the settings file together.
const std::string kAccepted =
    "Accepted the Kestrum Terms of Use and Privacy Policy (version 2026-11-04); results sharing is on "
    "(kestrum-cli share off turns it off).\n";
const std::string kAcceptedSharingOff =
    "Accepted the Kestrum Terms of Use and Privacy Policy (version 2026-11-04); results sharing stays off "
    "(kestrum-cli share on turns it on).\n";

// Each test gets its own data folder, so consent given in one never reaches another. The workload
// path names a folder that does not exist, which keeps a pack installed on the machine out of the
// tests.
class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kst::freshDir("data");
    env = {{"KESTRUM_DATA", data.string()}, {"KESTRUM_WORKLOADS", (data / "no-pack").string()}};
  }
  void TearDown() override { fs::remove_all(data); }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(Entry, UsageVersionAndHelp) {
  // Usage goes to standard output in both cases; only the code tells a request for help, 0, from a
  // missing or unknown command, 2. --version wins over a command on either side of it. The empty
  // error text shows that no consent is asked for.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{}, 2, kUsage},
      {{"--help"}, 0, kUsage},
      {{"-h"}, 0, kUsage},
      {{"bogus"}, 2, kUsage},
      {{"--version", "run"}, 0, "kestrum-cli 3.3.0 (score 3.3, dev build)\n"},
      {{"run", "--quick", "--version"}, 0, "kestrum-cli 3.3.0 (score 3.3, dev build)\n"},
  };
  for (const auto& c : cases) {
    auto r = runProgram(c.args, env);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
  }
}

TEST_F(Entry, CommandHelpNeedsNoConsentAndHidesTheHiddenOption) {
  auto a = runProgram({"run", "--help"}, env);
  auto b = runProgram({"--help", "run"}, env);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(b.code, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, "");
  // Only the start is compared, because the option list follows; the checks below pick out single
  // parts of it.
  EXPECT_EQ(a.out.rfind("usage: kestrum-cli [--accept-terms] run [options]\n\n", 0), 0u) << a.out;
  EXPECT_NE(a.out.find("--quick"), std::string::npos);
  EXPECT_NE(a.out.find("[none, standard, deep]"), std::string::npos);
  EXPECT_NE(a.out.find("-q, --quiet"), std::string::npos);
  EXPECT_EQ(a.out.find("--in-process"), std::string::npos);
  EXPECT_EQ(a.out.find(" \n"), std::string::npos) << "trailing blanks";
  // Showing help must not record an acceptance.
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  auto w = runProgram({"workloads", "--help"}, env);
  // A command without options of its own prints the usage line and no list.
  EXPECT_EQ(w.out, "usage: kestrum-cli [--accept-terms] workloads [options]\n");
}

TEST_F(Entry, ParseFailuresAreUsageErrors) {
  // Comma lists are checked piece by piece, so "cpu,tpu" is refused with only "tpu" named. An
  // unknown short option has its own wording, "option or flag".
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "kestrum-cli: Could not find an option named \"--bogus\"."},
      {{"run", "--no-quick"}, "kestrum-cli: Could not find an option named \"--no-quick\"."},
      {{"devices", "--quick"}, "kestrum-cli: Could not find an option named \"--quick\"."},
      {{"run", "--role", "tpu"}, "kestrum-cli: \"tpu\" is not an allowed value for option \"--role\"."},
      {{"run", "--role", "cpu,tpu"}, "kestrum-cli: \"tpu\" is not an allowed value for option \"--role\"."},
      {{"run", "--probes", "all"}, "kestrum-cli: \"all\" is not an allowed value for option \"--probes\"."},
      {{"run", "--seconds"}, "kestrum-cli: Missing argument for \"--seconds\"."},
      {{"run", "-x"}, "kestrum-cli: Could not find an option or flag \"-x\"."},
  };
  for (const auto& c : cases) {
    auto r = runProgram(c.args, env);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err, c.message + "\n") << "the message alone, no option list after it";
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Entry, ConsentRefusedWithoutATerminalAndAcceptedByTheFlagAnywhere) {
  // The input holds a valid answer, but it is a file and not a terminal, so it must not count as
  // consent.
  auto refused = runProgram({"devices"}, env, "yes\n");
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, kNotice + "\n" + kRefusal);
  EXPECT_FALSE(fs::exists(data / "settings.json"));

  auto accepted = runProgram({"workloads", "--accept-terms"}, env);
  // Only the beginning is compared, since the message about the missing pack follows. The
  // acceptance is stored although the command itself then ends with 2.
  EXPECT_EQ(accepted.err.substr(0, kAccepted.size()), kAccepted);
  EXPECT_EQ(accepted.code, 2);  // no pack here
  auto settings = ks::Json::parse(kst::readFile(data / "settings.json"));
  EXPECT_EQ(settings.get("terms_accepted"), ks::Json("2026-11-04"));
  EXPECT_EQ(settings.get("share_results"), ks::Json(true));

  // No flag this time: the acceptance stored by the run before has to be enough.
  auto again = runProgram({"workloads"}, env);
  EXPECT_EQ(again.err.find("Accepted"), std::string::npos) << "asked once per data folder";
}

// These commands work before anything is accepted. The order matters: legal and worker run while
// no settings file exists, and accept creates it only afterwards.
TEST_F(Entry, UngatedCommands) {
  auto legal = runProgram({"legal", "--accept-terms"}, env);
  EXPECT_EQ(legal.code, 0);
  EXPECT_GT(legal.out.size(), 10000u);
  EXPECT_EQ(legal.out.back(), '\n');
  EXPECT_EQ(legal.err, "");
  EXPECT_FALSE(fs::exists(data / "settings.json")) << "--accept-terms has no effect where the gate does not run";

  // With a pack beside the built program the worker would find it and start, so this part runs
  // only where there is none.
  if (!fs::exists(fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads" / "manifest.json")) {
    auto noKnob = env;
    // Without the variable the program looks in its default places instead of the folder the
    // fixture names.
    noKnob.erase("KESTRUM_WORKLOADS");
    auto worker = runProgram({"worker"}, noKnob);
    EXPECT_EQ(worker.code, 2);
    EXPECT_EQ(worker.err, "kestrum-cli worker: no workload pack\n");
  }

  auto accept = runProgram({"accept"}, env);
  EXPECT_EQ(accept.code, 0);
  EXPECT_EQ(accept.out, kAccepted);
  auto info = runProgram({"info"}, env);
  EXPECT_EQ(info.code, 0);
  auto facts = ks::Json::parse(info.out);
  EXPECT_EQ(facts.get("os"), ks::Json("Linux"));
  // These are the first 18 characters: they fix the two-blank indent and os as the first key.
  EXPECT_EQ(info.out.substr(0, 18), "{\n  \"os\": \"Linux\",");
  // The note about the key store goes to standard error, so standard output stays pure JSON.
  EXPECT_EQ(info.err, "install key store: none yet (file)\n");
}

TEST_F(Entry, AcceptingKeepsSharingOffAndSaysSo) {
  // The accept command reports on standard output, as its result; the flag reports on standard
  // error, because standard output belongs to the command it comes with.
  struct Case {
    std::vector<std::string> args;
    bool onStdout;
  } cases[] = {{{"accept"}, true}, {{"workloads", "--accept-terms"}, false}};
  for (const auto& c : cases) {
    // Both rows share one data folder, so it is emptied first; otherwise the second row would find
    // the terms already accepted and print nothing about them.
    fs::remove_all(data);
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"share_results": false})";
    auto r = runProgram(c.args, env);
    // For accept the whole output must match; for the flag only the start, as the pack error comes
    // after it.
    EXPECT_EQ(c.onStdout ? r.out : r.err.substr(0, kAcceptedSharingOff.size()), kAcceptedSharingOff)
        << ::testing::PrintToString(c.args);
    auto settings = ks::Json::parse(kst::readFile(data / "settings.json"));
    EXPECT_EQ(settings.get("share_results"), ks::Json(false));
    EXPECT_EQ(settings.get("terms_accepted"), ks::Json("2026-11-04"));
  }
}

TEST_F(Entry, PackFaultsAreMessagesNotTraces) {
  // Accepts first, so that the failures below come from the pack and not from the consent gate.
  runProgram({"accept"}, env);
  auto missing = runProgram({"workloads"}, env);
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "No workload pack found (workloads/manifest.json).\n");
  auto run = runProgram({"run", "--quick"}, env);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "No workload pack found (workloads/manifest.json).\n");

  fs::create_directories(data / "pack");
  // JSON that breaks off after a key, so the file exists but cannot be parsed.
  std::ofstream(data / "pack" / "manifest.json") << "{\"name\": ";
  env["KESTRUM_WORKLOADS"] = (data / "pack").string();
  for (const auto& args : std::vector<std::vector<std::string>>{{"workloads"}, {"run", "--dry-run"}}) {
    auto bad = runProgram(args, env);
    EXPECT_NE(bad.code, 0);
    EXPECT_EQ(bad.err.rfind("kestrum-cli: ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find("manifest.json"), std::string::npos) << bad.err;
    // "terminate" is how the C++ runtime begins its report of an uncaught exception; the error has
    // to be caught and worded instead.
    EXPECT_EQ(bad.err.find("terminate"), std::string::npos) << bad.err;
  }
}

TEST_F(Entry, SecondsAndRepeatsThatParseMustWork) {
  fs::create_directories(data / "pack");
  // A valid pack with no workloads: enough for a dry run to succeed without measuring anything.
  std::ofstream(data / "pack" / "manifest.json") << R"({"name": "t", "version": "1", "workloads": []})";
  env["KESTRUM_WORKLOADS"] = (data / "pack").string();
  runProgram({"accept"}, env);
  const auto plan = runProgram({"run", "--dry-run"}, env);
  ASSERT_EQ(plan.code, 0) << plan.err;
  // Text that is no number is ignored, and the plan must equal the one made without the options.
  // "nan" does parse as a number, so it is refused with a message instead.
  const auto ignored = runProgram({"run", "--repeats", "abc", "--seconds", "x", "--dry-run"}, env);
  EXPECT_EQ(ignored.code, 0) << ignored.err;
  EXPECT_EQ(ignored.out, plan.out);
  const auto refused = runProgram({"run", "--seconds", "nan", "--dry-run"}, env);
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, "kestrum-cli: --seconds must be a finite number above 0 (got \"nan\")\n");
}

}  // namespace
