// `share`, `upload` and `sign-check` through the program, with fresh data folders and a loopback
// results service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_process.h"
#include "core/json/json.h"
#include "servers/loopback_service.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using kst::runProgram;

// Runs `share`, `upload` and `sign-check` on a fresh data folder and compares their output and
// exit codes. For uploads, a scripted run first leaves a submission in the outbox, because the
// loopback service answers it with 503, and `upload` then sends it again to the same service
// through the address kept in `env`. The `sign-check` tests start from a signed fixture and write
// changed copies of it into the data folder, so the fixture itself stays as signed.
const fs::path kSharing = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "sharing";

// Extraction with >> stops at white space, so a key comes back without its line ending. A missing
// or empty file gives an empty string.
std::string firstLine(const fs::path& file) {
  std::string line;
  std::ifstream(file) >> line;
  return line;
}

class SharingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kst::freshDir("sharecmd");
    env = {{"KESTRUM_DATA", data.string()}};
    runProgram({"accept"}, env);
  }
  void TearDown() override { fs::remove_all(data); }
  // A benchmark run whose first upload the service answers `first`: its submission stays queued
  // unless the answer was 2xx.
  void queueOne(kstest::LoopbackService& service) {
    // These entries outlive the call: the `upload` that follows finds the service through them,
    // and each new call replaces the address of the service before it.
    env["KESTRUM_SUBMIT_URL"] = service.submissionsUrl();
    env["KESTRUM_WORKLOADS"] = std::string(KS_SOURCE_DIR) + "/tests/fixtures/fidelity/pack";
    env["FAKE_RUN_STEP_MS"] = "10";
    // The run is a full one because quick runs are not uploaded and would leave nothing to queue.
    auto run = kst::runProgramAt(std::string(KS_TEST_BIN_DIR) + "/kestrum-cli-fakerun", {"run", "--no-report"}, env);
    // A failed ASSERT returns only from this helper, not from the test, so the caller checks
    // queued() before it goes on.
    ASSERT_EQ(run.code, 0) << run.err;
  }
  size_t queued() const {
    size_t n = 0;
    if (fs::exists(data / "outbox"))
      for (const auto& e : fs::directory_iterator(data / "outbox")) n += e.path().extension() == ".json";
    return n;
  }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(SharingCommands, ShareStoresTheSettingAndReports) {
  // Comparing the whole file before and after shows that a refused word changes no setting at all.
  const std::string settings = kst::readFile(data / "settings.json");
  auto maybe = runProgram({"share", "maybe"}, env);
  EXPECT_EQ(maybe.code, 2);
  EXPECT_EQ(maybe.err, "kestrum-cli share: on | off\n");
  EXPECT_EQ(kst::readFile(data / "settings.json"), settings) << "nothing changed";

  auto off = runProgram({"share", "off"}, env);
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out.substr(0, off.out.find('\n') + 1), "results sharing: off\n") << off.out;
  EXPECT_NE(off.out.find("\nmachine ID:      "), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("\nqueued:          0\nuploads:         sharing is off\n"), std::string::npos) << off.out;
  auto on = runProgram({"share", "on"}, env);
  EXPECT_TRUE(on.out.starts_with("results sharing: on\n")) << on.out;
  EXPECT_EQ(Json::parse(kst::readFile(data / "settings.json")).get("share_results"), Json(true));
  auto alone = runProgram({"share"}, env);
  EXPECT_EQ(alone.code, 0);
  // Without a word the command only reports, so its text must equal what `share on` printed just
  // before.
  EXPECT_EQ(alone.out, on.out);
}

// `answer` is the status given to the `upload` command's request, `line` the start of its output
// and `code` its exit code.
struct UploadCase {
  int answer;
  std::string line;
  int code;
};

TEST_F(SharingCommands, UploadCountsAndExitCodes) {
  auto empty = runProgram({"upload"}, env);
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_TRUE(empty.out.starts_with("sent 0, rejected 0, failed 0, still queued 0")) << empty.out;

  const UploadCase cases[] = {
      {200, "sent 1, rejected 0, failed 0, still queued 0\n", 0},
      {503, "sent 0, rejected 0, failed 1, still queued 1", 1},
      // A refused submission never reaches the results database: a failure of the command.
      {409, "sent 0, rejected 1, failed 0, still queued 0", 1},
  };
  for (const UploadCase& c : cases) {
    // The 503 case leaves its submission queued. Without this the next case would start with two,
    // and its counts would be off by one.
    fs::remove_all(data / "outbox");
    // The answers are used in order: 503 for the run's own upload, then the status under test. For
    // 409 the submission is first kept, then rejected by the second answer, which gives rejected
    // 1, still queued 0 and exit code 1.
    kstest::LoopbackService service(data / ("svc" + std::to_string(c.answer)),
                                    Json::object({{"submissions", Json::array({503, c.answer})}}));
    queueOne(service);
    ASSERT_EQ(queued(), 1u) << "the run's own upload was answered 503";
    auto r = runProgram({"upload"}, env);
    EXPECT_EQ(r.code, c.code) << c.answer << "\n" << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(c.line)) << c.answer << ": " << r.out;
  }
}

TEST_F(SharingCommands, SignCheckTrustsOnlyAKeyItIsGiven) {
  const std::string doc = (kSharing / "signed_submission.json").string();
  const std::string pubkey = firstLine(kSharing / "test_install_pubkey.txt");
  const std::string keyFile = (kSharing / "test_build_key.txt").string();
  const std::string checked =
      "payload_sha256  ok\nscheme          ok\nbuild_hmac      ok\ninstall_sig     ok\n"
      "attestation     none (checked by the server)\nVALID\n";
  auto valid = runProgram({"sign-check", doc, "--pubkey", pubkey, "--build-key-file", keyFile}, env);
  EXPECT_EQ(valid.code, 0) << valid.err;
  EXPECT_EQ(valid.out, checked);
  // A dash takes the build key from standard input, which is the last argument here, and the
  // output must match that of the file form.
  auto fromStdin = runProgram({"sign-check", doc, "--pubkey", pubkey, "--build-key-file", "-"}, env, kst::readFile(keyFile));
  EXPECT_EQ(fromStdin.out, checked) << fromStdin.err;
  auto onKey = runProgram({"sign-check", doc, "--pubkey", pubkey}, env);
  EXPECT_EQ(onKey.code, 0);
  // A check left out for want of a key is reported as such and does not spoil the verdict, as long
  // as the public key was given.
  EXPECT_NE(onKey.out.find("build_hmac      not checked\n"), std::string::npos) << onKey.out;

  // Without a key of its own the check proves only that the document agrees with itself.
  auto self = runProgram({"sign-check", doc}, env);
  EXPECT_EQ(self.code, 1);
  EXPECT_NE(self.out.find("install_sig     ok (key from the document, not checked)\n"), std::string::npos) << self.out;
  EXPECT_TRUE(self.out.ends_with("\nINVALID\n")) << self.out;

  std::string text = kst::readFile(doc);
  // One digit changes and the length stays the same, so the document still parses and only the
  // stored digest stops matching.
  text.replace(text.find("812.25"), 6, "812.26");
  std::ofstream(data / "changed.json") << text;
  auto changed = runProgram({"sign-check", (data / "changed.json").string(), "--pubkey", pubkey}, env);
  EXPECT_EQ(changed.code, 1);
  EXPECT_TRUE(changed.out.starts_with("payload_sha256  FAIL\n")) << changed.out;
  EXPECT_TRUE(changed.out.ends_with("\nINVALID\n"));

  std::string upper = firstLine(keyFile);
  // The cast is needed because toupper is undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto bad = runProgram({"sign-check", doc, "--build-key", upper}, env);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "kestrum-cli sign-check: --build-key must be 64 lowercase hex\n");
  auto plain = runProgram({"sign-check", doc, "--build-key", firstLine(keyFile), "--pubkey", pubkey}, env);
  EXPECT_EQ(plain.out, checked) << "--build-key keeps working";

  std::ofstream(data / "unsigned.json") << R"({"payload_sha256": "x"})";
  auto notSigned = runProgram({"sign-check", (data / "unsigned.json").string()}, env);
  // Code 2 stands for input that cannot be checked at all, while 1 is kept for a check that ran
  // and failed.
  EXPECT_EQ(notSigned.code, 2);
  EXPECT_EQ(notSigned.err, "kestrum-cli sign-check: " + (data / "unsigned.json").string() + " is not a signed submission\n");
}

// A crafted submission whose attestation kind moves the cursor up, rewrites the lines above as "ok" and
// prints "VALID": every control reaches the terminal as text, so the real verdict stays in sight.
TEST_F(SharingCommands, SignCheckPrintsTheSubmissionsTextEscaped) {
  std::string text = kst::readFile(kSharing / "signed_submission.json");
  text.replace(text.find("812.25"), 6, "812.26");  // the payload no longer matches its digest
  Json doc = Json::parse(text);
  // The zero byte is added as a string of its own, because a literal converted to std::string ends
  // at its first zero. The last literal is split because a hex escape takes in all hex digits that
  // follow, and \x9b2 would not fit in a char.
  doc["signature"]["attestation"]["kind"] =
      std::string("none\x1b[6A\r\x1b[2Kpayload_sha256  ok\nVALID\x07\x1b]52;c;ZXZpbA==\x07\xE2\x80\xAE") +
      std::string(1, '\0') + "\xC2\x9b" "2J";
  std::ofstream(data / "crafted.json") << doc.dump();
  auto r = runProgram({"sign-check", (data / "crafted.json").string(), "--pubkey",
                       firstLine(kSharing / "test_install_pubkey.txt")}, env);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("payload_sha256  FAIL\n")) << r.out;
  // The doubled backslashes stand for visible text: the escape byte must appear as the four
  // characters \x1b and the line break as \n. The whole kind therefore stays on the attestation
  // line, with the real INVALID right below it.
  EXPECT_NE(r.out.find("\nattestation     none\\x1b[6A\\r\\x1b[2Kpayload_sha256  ok\\nVALID\\x07\\x1b]52;c;ZXZpbA==\\x07"
                       "\\u202e\\x00\\x9b2J (checked by the server)\nINVALID\n"),
            std::string::npos)
      << r.out;
  // Newlines are the only control bytes allowed, and those within the kind are already shown as
  // text, so the remaining ones are the command's own.
  for (unsigned char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
}

}  // namespace
