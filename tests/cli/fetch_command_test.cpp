// `fetch` and the slim gate of `run` through the real program, against the loopback component server
// serving the components folder this build made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "cli/cli_process.h"
#include "cli/file_tree.h"
#include "cli/commands/fetch_missing.h"
#include "cli/terminal_process.h"
#include "core/components/component_table.h"
#include "core/components/store_lock.h"
#include "core/model/suite.h"
#include "core/digest/file_hashing.h"
#include "servers/component_service.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;

// Runs the built program against a local server and checks exit codes, exact output, the files in
// the store and the requests the server logged. The fixture gives each test a fresh data folder, a
// server of its own and an environment that points the program at both and makes it act as a slim
// build. Tests shape the downloads through the server's faults and clear its log before the part
// whose requests they count. Three tests at the end go without the fixture, the last of them
// calling fetchMissing directly.
const fs::path kObjects = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "components";
const fs::path kBundled = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads";

// Calls made through cli() within one test share the same store, so what one call downloads or
// damages is what the next one finds.
class FetchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves data empty, and TearDown still runs after a skip, which is why it tests
    // data before removing anything.
    if (!fs::exists(kBundled / "manifest.json")) GTEST_SKIP() << "no bundled pack in this build";
    data = kst::freshDir("fetch");
    server = std::make_unique<kstest::ComponentService>(kObjects, data / "server");
    env = {{"KESTRUM_DATA", (data / "data").string()},
           {"HOME", data.string()},
           {"KESTRUM_SLIM", "1"},
           {"KESTRUM_COMPONENTS_URL", server->baseUrl()}};
    // The store names a pack's folder by the first 16 characters of its manifest's hash, so the
    // path is known before anything is downloaded.
    pack = data / "data/store/packs" / table.manifestSha.substr(0, 16);
  }
  void TearDown() override {
    // The server works in a folder below data, so it has to be gone before the tree is removed.
    server.reset();
    if (!data.empty()) fs::remove_all(data);
  }
  kst::CliResult cli(const std::vector<std::string>& args) {
    // The flag goes ahead of the command, so no test stops at the terms instead of at what it
    // checks.
    std::vector<std::string> all = {"--accept-terms"};
    all.insert(all.end(), args.begin(), args.end());
    return kst::runProgram(all, env);
  }
  const ks::ComponentTable table = ks::ComponentTable::compiled();
  fs::path data, pack;
  std::unique_ptr<kstest::ComponentService> server;
  std::map<std::string, std::string> env;
};

TEST_F(FetchCommand, FromNothingToARunFromTheStore) {
  kst::CliResult asked = cli({"fetch"});
  // Output here is not a terminal, so fetch without --yes cannot ask. It states the size, points
  // to --yes and ends with 2.
  EXPECT_EQ(asked.code, 2);
  EXPECT_TRUE(std::regex_match(asked.out, std::regex("Kestrum needs to download its test files: \\d+ MB \\(\\d+ MB on disk\\)\\.\n")))
      << asked.out;
  EXPECT_NE(asked.err.find("kestrum-cli: run \"kestrum-cli fetch --yes\" to download them.\n"), std::string::npos);
  kst::CliResult gated = cli({"run", "--quick", "--json-progress"});
  EXPECT_EQ(gated.code, 2) << gated.err;
  EXPECT_TRUE(std::regex_match(gated.out, std::regex("\\{\"event\":\"needs_download\",\"download_bytes\":\\d+,\"message\":"
                                                     "\"run \\\\\"kestrum-cli fetch --yes\\\\\" first\"\\}\n")))
      << gated.out;
  // Neither the refused fetch nor the gated run may contact the server: the sizes come from what
  // the program already knows.
  EXPECT_TRUE(server->requests().empty());

  kst::CliResult fetched = cli({"fetch", "--yes"});
  ASSERT_EQ(fetched.code, 0) << fetched.err;
  EXPECT_TRUE(fetched.out.ends_with("\nDownloaded.\n")) << fetched.out;
  // Away from a terminal the progress is printed as whole lines, without the carriage returns of
  // the live line.
  EXPECT_EQ(fetched.out.find('\r'), std::string::npos);
  std::istringstream lines(fetched.out);
  int percents = 0;
  for (std::string line; std::getline(lines, line);) percents += std::regex_match(line, std::regex("\\d+%"));
  // Only lines holding nothing but a percentage count. Eleven is what steps of ten from 0% to 100%
  // would give, so a line for each received block would fail here.
  EXPECT_GE(percents, 2);
  EXPECT_LE(percents, 11);
  const ks::Suite suite = ks::loadSuite(pack);
  size_t present = 0;
  for (const auto& w : suite.workloads)
    for (const auto& v : w->variants)
      for (const auto& f : w->files(v))
        if (fs::exists(f.path)) {
          // The suite also lists files that were not fetched for this machine. Those are passed
          // over, and the lower bound after the loop keeps the test from passing with hardly any
          // file checked.
          ++present;
          EXPECT_EQ(ks::sha256Path(f.path.string()), f.sha256) << f.path;
        }
  EXPECT_GT(present, 10u);

  const size_t before = server->requests().size();
  // With everything present there is no question to answer, so fetch succeeds without --yes and
  // sends no request.
  kst::CliResult again = cli({"fetch"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Everything this machine needs is here.\n");
  EXPECT_EQ(server->requests().size(), before);

  const fs::path model = pack / "ocr_cls/ocr_cls_fp32.onnx";
  // The good hash has to be taken before the damage: it names the object to expect in the log and
  // proves the repair.
  const std::string pinned = ks::sha256File(model.string());
  std::string bytes = kst::readFile(model);
  // Flipping one bit leaves the length as it was, so only a check of the content can find the
  // damage.
  bytes[bytes.size() / 2] ^= 1;
  std::ofstream(model, std::ios::binary | std::ios::trunc) << bytes;
  // A run measures what is there, and names the damaged file with the way to repair it.
  kst::CliResult damagedRun = cli({"run", "--quick", "--workload", "ocr_cls", "--no-peak", "--no-report", "--no-save"});
  EXPECT_NE(damagedRun.out.find("  damaged file: " + model.string() +
                                "\n  \"kestrum-cli fetch\" downloads the damaged files again; then run once more.\n"),
            std::string::npos)
      << damagedRun.out << damagedRun.err;
  server->clearLog();
  kst::CliResult repaired = cli({"fetch", "--yes"});
  ASSERT_EQ(repaired.code, 0) << repaired.err;
  EXPECT_EQ(repaired.out.rfind("Damaged, will download again: " + model.string() + "\n", 0), 0u) << repaired.out;
  const auto log = server->requests();
  // One request shows that the repair fetches the damaged file alone and leaves the other files as
  // they are.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].at("path").asString().ends_with("/" + pinned + ".gz")) << log[0].dump();
  EXPECT_EQ(ks::sha256File(model.string()), pinned);

  kst::CliResult run = cli({"run", "--quick", "--no-report", "--json", (data / "r.json").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json record = Json::parse(kst::readFile(data / "r.json"));
  EXPECT_EQ(record.at("verification").at("manifest"), Json("pinned"));
  EXPECT_EQ(record.get("pack_verified"), Json(true));
  ASSERT_GT(record.at("entries").size(), 0u);
  for (const auto& e : record.at("entries").asArray()) EXPECT_FALSE(e.contains("error")) << e.dump();
  // The one request is still the repair's: the run itself downloads nothing.
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(FetchCommand, LiveLineAndCtrlCThenResume) {
  ASSERT_EQ(cli({"fetch", "--yes"}).code, 0);
  // Only the largest object is missing again, and its server stops after 1 MB: the download is
  // still going when Ctrl-C comes.
  const ks::Component* largest = nullptr;
  // The pointer refers into the fixture's const table, which outlives the test. On equal sizes the
  // first one stays chosen.
  for (const auto& [sha, c] : table.components)
    if (!largest || c.gzSize > largest->gzSize) largest = &c;
  const ks::Suite suite = ks::loadSuite(pack);
  for (const auto& w : suite.workloads)
    for (const auto& v : w->variants)
      for (const auto& f : w->files(v))
        if (f.sha256 == largest->sha) fs::remove(f.path);
  server->clearLog();
  // The fault applies once: the first request stalls after 1,000,000 bytes and the next one is
  // answered normally, which lets the later fetch finish.
  server->setFaults(Json::object({{largest->objectName(), Json::parse(R"([{"mode":"stall","k":1000000,"times":1}])")}}));
  kst::Terminal t = kst::runOnTerminal(kst::cliPath(), {"--accept-terms", "fetch", "--yes"}, env, 1, " MB of ");
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(t.code, 130) << t.text;
  EXPECT_TRUE(std::regex_search(t.text, std::regex("\r1 MB of \\d+ MB  \\d+%   "))) << t.text;
  EXPECT_NE(t.text.find("kestrum-cli: Download stopped."), std::string::npos) << t.text;
  // The partial file is named by the hash of the compressed object, not by that of the unpacked
  // file. It has to survive the interruption, since its length is where the next fetch starts.
  const auto kept = fs::file_size(data / "data/store/downloads" / (largest->gzSha + ".part"));
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 1000000u);
  EXPECT_TRUE(ks::StoreLock::tryAcquire(data / "data/store/lock"));  // released with the process

  kst::CliResult resumed = cli({"fetch", "--yes"});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  const auto log = server->requests();
  ASSERT_EQ(log.size(), 2u);
  // The log holds the stalled request and one resumed request. With 1,000,000 bytes kept, the
  // second asks for "bytes=1000000-", so nothing already stored is sent again.
  EXPECT_EQ(log[1].at("headers").get("range"), Json("bytes=" + std::to_string(kept) + "-"));
}

TEST_F(FetchCommand, ABusyStoreAndRemovingDownloads) {
  ASSERT_EQ(cli({"workloads"}).code, 0);  // writes the pack's manifest into the store
  {
    // The test holds the lock itself, as another process would, until the end of this block. The
    // removal after the block succeeds only because the lock has been released by then.
    auto held = ks::StoreLock::tryAcquire(data / "data/store/lock");
    ASSERT_TRUE(held);
    const std::string busy = "kestrum-cli: A benchmark or another download is using the Kestrum files. Try again when it finishes.\n";
    kst::CliResult run = cli({"run", "--quick"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.ends_with(busy)) << run.err;
    kst::CliResult remove = cli({"fetch", "--remove"});
    EXPECT_EQ(remove.code, 1);
    EXPECT_EQ(remove.err, busy);
    // A refused removal must not have deleted anything before it found the store busy.
    EXPECT_TRUE(fs::exists(pack / "manifest.json"));
  }
  kst::CliResult removed = cli({"fetch", "--remove"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed 1 MB of downloaded files. Results and settings are unchanged.\n");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(data / "data/store")) left.push_back(e.path().filename());
  // Everything in the store goes except the lock file. Deleting a lock file while it is held would
  // let another process create and lock a new one at the same path.
  EXPECT_EQ(left, std::vector<fs::path>{"lock"});
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(FetchCommand, ServersOfTheWrongLengthEndWithTheComponentNamed) {
  // Every object served too short, or followed by bytes without end: each download ends after a
  // few whole attempts, and no file in the store grows past its object.
  const struct {
    const char* mode;
    // This text is put into the pattern below. The short case reads like "(1000 bytes, expected
    // 5000 bytes)", the endless one like "(more than the expected 5000 bytes)", where the optional
    // leading number is absent.
    const char* reason;
  } cases[] = {{"short", "bytes, expected "}, {"endless", "more than the expected "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case starts from an empty store, so partial files of the previous case can neither be
    // resumed nor be measured by mistake.
    fs::remove_all(data / "data");
    server->clearLog();
    Json faults = Json::object();
    for (const auto& [sha, component] : table.components)
      faults.set(component.objectName(), Json::array({Json::object({{"mode", c.mode}, {"k", 1000}})}));
    server->setFaults(faults);
    const kst::CliResult r = cli({"fetch", "--yes"});
    EXPECT_EQ(r.code, 1) << r.out;
    // The component's name may hold no slash, colon or space, so a path or an address in its place
    // fails the match.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)kestrum-cli: [^/: ]+: the download has the wrong length \\(\\d* ?" +
                                                    std::string(c.reason) + "\\d+( bytes)?\\)\\.\n$")))
        << r.err;
    std::map<std::string, int> perObject;
    for (const auto& q : server->requests()) ++perObject[q.at("path").asString()];
    // The bound shows that a wrong length is not retried forever.
    for (const auto& [path, n] : perObject) EXPECT_LE(n, 7) << path;
    for (const auto& [sha, component] : table.components) {
      std::error_code ec;
      const auto size = fs::file_size(data / "data/store/downloads" / (component.gzSha + ".part"), ec);
      // The partial file may be gone, which sets ec and is fine. If it is there, it must be no
      // longer than the object it stands for.
      if (!ec) {
        EXPECT_LE(size, static_cast<uintmax_t>(component.gzSize));
      }
    }
  }
}

TEST_F(FetchCommand, AContentRangeOfSixtyThousandDigitsIsReadNotACrash) {
  // Each object's first answers are 206s whose range starts with a number of 60,000 digits.
  Json faults = Json::object();
  for (const auto& [sha, component] : table.components)
    faults.set(component.objectName(), Json::parse(R"([{"mode":"long-range","k":60000,"times":3}])"));
  server->setFaults(faults);
  const kst::CliResult r = cli({"fetch", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nDownloaded.\n")) << r.out;
  std::map<std::string, int> perObject;
  for (const auto& q : server->requests()) ++perObject[q.at("path").asString()];
  // Without this the loop below would pass on an empty log.
  EXPECT_FALSE(perObject.empty());
  // Three faulty answers and then a good one make four requests for each object, all within one
  // fetch.
  for (const auto& [path, n] : perObject) EXPECT_EQ(n, 4) << path;
}

TEST_F(FetchCommand, TheQuestionHoldsNoLockAndTheAnswerLooksAgain) {
  bool freeWhileAsking = false;
  const kst::Terminal t = kst::answerOnTerminal(kst::cliPath(), {"--accept-terms", "fetch"}, env, "Download now? [y/N] ", [&] {
    // This runs while the program waits at its prompt. The lock taken here is a temporary that is
    // released at the end of the statement, before "y" is sent, so the program can then take it
    // for the download.
    freeWhileAsking = ks::StoreLock::tryAcquire(data / "data/store/lock").has_value();
    return std::string("y\n");
  });
  EXPECT_TRUE(freeWhileAsking) << t.text;
  EXPECT_EQ(t.code, 0) << t.text;
  EXPECT_NE(t.text.find("Downloaded."), std::string::npos) << t.text;
}

TEST_F(FetchCommand, ALockFileThatCannotWorkIsNamedNotCalledBusy) {
  const fs::path lock = data / "data/store/lock";
  // A folder where the lock file belongs makes opening it fail, whoever runs the test. A busy
  // store also ends with 1, so only the message tells the two apart.
  fs::create_directories(lock);
  const std::string named = "kestrum-cli: cannot lock " + lock.string() + ": Is a directory\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"fetch", "--remove"},
                                               std::vector<std::string>{"fetch", "--yes"},
                                               std::vector<std::string>{"run", "--quick"}}) {
    const kst::CliResult r = cli(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_TRUE(r.err.ends_with(named)) << r.err;
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST(FetchCommandOther, VerifyWithAStoreThatCannotBeMadeHasNoPack) {
  const fs::path data = kst::freshDir("verify-slim");
  // A plain file at this path means that no folder can be created there or below it.
  kst::writeText(data / "store", "a file where the store folder goes");
  const kst::CliResult r = kst::runProgram({"verify"}, {{"KESTRUM_DATA", data.string()}, {"KESTRUM_SLIM", "1"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "No workload pack found (workloads/manifest.json).\n");
  fs::remove_all(data);
}

TEST(FetchCommandOther, ANonSlimBuildHasNothingToDownload) {
  const fs::path data = kst::freshDir("fetch-full");
  // The environment leaves out KESTRUM_SLIM, the one setting that makes the fixture's program act
  // as a slim build.
  kst::CliResult r = kst::runProgram({"--accept-terms", "fetch"}, {{"KESTRUM_DATA", data.string()}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "This build keeps its workloads with the program; there is nothing to download.\n");
  fs::remove_all(data);
}

TEST(FetchMissing, UnlistedPathsAndTheDialogue) {
  const fs::path data = kst::freshDir("fetch-missing");
  // The table is empty and both calls end before a download, so this test needs no server.
  ks::ComponentStore store(data, ks::ComponentTable::fromJson(Json::parse(R"({"components":[]})"), "{}"));
  std::ostringstream out, err;
  // The scripted answer has spaces and a capital letter around its "no", and must still count as
  // declining.
  ks::Io io(out, err, true, [] { return std::optional<std::string>("  No "); }, [&] { return data.string(); });
  ks::MissingSet unlisted;
  unlisted.unlisted = {"/a", "/b"};
  // A file without a listed download ends the call with 1 even though the yes argument is true,
  // and nothing is asked first.
  EXPECT_EQ(ks::fetchMissing(io, store, unlisted, true, nullptr), 1);
  EXPECT_EQ(err.str(), "kestrum-cli: this build lists no download for: /a, /b\n");
  EXPECT_EQ(out.str(), "");
  ks::MissingSet set;
  ks::Component c;
  c.sha = std::string(64, 'a');
  c.gzSha = std::string(64, 'b');
  c.gzSize = 2500000000;
  // The unit is chosen before rounding: 999,999,999 is below 1,000,000,000, so it is shown in MB
  // and rounds to "1000 MB", while 2,500,000,000 becomes "2.5 GB".
  c.size = 999999999;
  set.files = {{data / "x", c}};
  set.nvidiaMissing = true;
  EXPECT_EQ(ks::fetchMissing(io, store, set, false, nullptr), 2);  // declined at the prompt
  EXPECT_EQ(out.str(),
            "Kestrum needs to download its test files and the CUDA libraries for your NVIDIA GPU: 2.5 GB (1000 MB on "
            "disk).\nDownload now? [y/N] Nothing downloaded. Benchmarks can't run until these files are here.\n");
  // An empty download counts as complete, which also avoids dividing by zero.
  EXPECT_EQ(ks::downloadPercent(0, 0), 100);
  // 199 of 200 is 99.5 and gives 99: the figure is rounded down, so 100 is not shown before the
  // last byte.
  EXPECT_EQ(ks::downloadPercent(199, 200), 99);
  fs::remove_all(data);
}

}  // namespace
