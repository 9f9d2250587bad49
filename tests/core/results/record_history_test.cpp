#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>

#include "core/json/py_json.h"
#include "core/results/history.h"
#include "core/results/identifiers.h"
#include "core/results/record.h"
#include "tests/core/results/temp_dir.h"
#include "tests/core/results/tz_scope.h"

using ks::Json;
using ks::test::readFile;
using ks::test::TempDir;
using ks::test::writeFile;
namespace fs = std::filesystem;

namespace {

Json smallRecord() {
  return Json::object({{"id", ks::uuid4()},
                       {"created", "2026-12-20T05:09:19+01:00"},
                       {"scores", Json::object({{"delivered", Json::object({{"npu", Json::object({{"tops", 1.5}})}})}})}});
}

std::vector<fs::path> asideFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("history_v2.json.bad-", 0) == 0) out.push_back(e.path());
  return out;
}

struct Log {
  std::vector<std::string> lines;
  ks::SaveOptions options() {
    ks::SaveOptions o;
    o.log = [this](const std::string& l) { lines.push_back(l); };
    return o;
  }
};



TEST(History, TwoHundredAndOneSavesKeepTheNewestTwoHundred) {
  TempDir dir;
  Log log;
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) {
    Json r = smallRecord();
    ids.push_back(r.at("id").asString());
    ASSERT_FALSE(ks::saveRecord(r, dir.path(), true, log.options()).historyFailed);
  }
  ks::JsonArray rows = ks::loadHistory(dir.path());
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front().at("id"), Json(ids[1]));
  EXPECT_EQ(rows.back().at("id"), Json(ids[200]));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(readFile(dir / "history_v2.json"), ks::pyJsonDumps(Json(rows), 1));
}

TEST(History, AppendKeepsLoadedRowsAsTheyWere) {
  TempDir dir;
  // 199 rows written by hand: not in our key order or spacing.
  std::string text = "[";
  for (int i = 0; i < 199; ++i) text += std::string(i ? "," : "") + "{\"npu\": 2.50, \"id\": \"r" + std::to_string(i) + "\"}";
  writeFile(dir / "history_v2.json", text + "]");
  ks::JsonArray rows = ks::appendHistory(Json::object({{"id", "new"}, {"_private", 1}, {"cpu", NAN}}), dir.path());
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0], Json::object({{"npu", 2.5}, {"id", "r0"}}));
  EXPECT_EQ(rows.back(), Json::object({{"id", "new"}, {"cpu", nullptr}}));
  EXPECT_TRUE(asideFiles(dir.path()).empty());
}

TEST(History, DamagedFileIsKeptAsideAndTheNewOneHoldsTheNewRow) {
  ks::test::TzScope tz("UTC0");
  struct Case {
    const char* what;
    const char* text;
    size_t rowsAfter;  // old rows kept plus the new one
  };
  const Case cases[] = {
      {"not JSON", "[{\"id\": \"a\"", 1},
      {"an object", "{\"rows\": []}", 1},
      {"empty", "", 1},
      {"rows that cannot be read", "[{\"id\": \"a\"}, {\"id\": \"b\", \"npu\": \"12.5\"}, 7]", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "history_v2.json", c.text);
    Log log;
    ks::SaveOptions o = log.options();
    o.now = ks::WallTime(std::chrono::seconds(1797739759));
    Json record = smallRecord();
    ks::SavedRecord saved = ks::saveRecord(record, dir.path(), true, o);
    EXPECT_FALSE(saved.historyFailed) << c.what;
    std::vector<fs::path> aside = asideFiles(dir.path());
    ASSERT_EQ(aside.size(), 1u) << c.what;
    EXPECT_EQ(aside[0].filename(), "history_v2.json.bad-20261220-040919") << c.what;
    EXPECT_EQ(readFile(aside[0]), c.text) << c.what;
    ks::JsonArray rows = ks::loadHistory(dir.path());
    ASSERT_EQ(rows.size(), c.rowsAfter) << c.what;
    EXPECT_EQ(rows.back().at("id"), record.at("id")) << c.what;
    ASSERT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_NE(log.lines[0].find("history_v2.json.bad-20261220-040919"), std::string::npos) << log.lines[0];

    // A second damage within the same second gets its own name.
    writeFile(dir / "history_v2.json", "garbage");
    ks::saveRecord(smallRecord(), dir.path(), true, o);
    EXPECT_EQ(asideFiles(dir.path()).size(), 2u) << c.what;
    EXPECT_TRUE(fs::exists(dir / "history_v2.json.bad-20261220-040919-1")) << c.what;
  }
}

// Files may grow to `bytes` while it lives, as on a disk that is nearly full; a write past it fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit");
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit");
    handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the test
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_{};
  void (*handler_)(int) = SIG_DFL;
};

// A history write that fails leaves the old file byte for byte, also when the old file had to be kept
// aside first: the new history is written beside it and renamed over it, never after moving it away.
TEST(History, AFailedHistoryWriteLeavesTheOldFileAsItWas) {
  struct Case {
    const char* what;
    bool unusableRow;     // the old file holds a row that reading leaves out, so it is kept aside
    bool roomForACopy;    // the limit lets the copy aside through, but not the longer new history
    size_t asides;
    size_t logLines;
  };
  const Case cases[] = {
      {"a good history", false, false, 0, 1},
      {"no room for the copy aside", true, false, 0, 1},
      {"the copy aside written, the new history not", true, true, 1, 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (int i = 0; i < 60; ++i) ks::saveRecord(smallRecord(), dir.path(), true);
    if (c.unusableRow) writeFile(dir / "history_v2.json", "[7," + readFile(dir / "history_v2.json").substr(1));
    const std::string before = readFile(dir / "history_v2.json");
    ASSERT_GT(before.size(), 8192u);

    Log log;
    ks::SavedRecord saved;
    {
      // Always room for the record, never for the history that is one row longer.
      FileSizeLimit limit(c.roomForACopy ? before.size() : 8192);
      saved = ks::saveRecord(smallRecord(), dir.path(), true, log.options());
    }
    EXPECT_TRUE(readFile(dir / "history_v2.json") == before) << c.what << ": the history changed";
    EXPECT_TRUE(fs::exists(saved.path)) << c.what;
    EXPECT_TRUE(saved.historyFailed) << c.what;
    EXPECT_NE(saved.historyError.find("history_v2.json"), std::string::npos) << saved.historyError;
    EXPECT_EQ(log.lines.size(), c.logLines) << c.what;
    if (!log.lines.empty()) {
      EXPECT_NE(log.lines.back().find("history not updated"), std::string::npos) << log.lines.back();
    }
    const std::vector<fs::path> aside = asideFiles(dir.path());
    EXPECT_EQ(aside.size(), c.asides) << c.what;
    for (const fs::path& p : aside) EXPECT_TRUE(readFile(p) == before) << c.what << ": " << p;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3 + c.asides)
        << c.what << ": the history, its lock, results/ and nothing half-written";
  }
}

// Runs that save into one data folder at the same time keep every row: the read, change and write of
// the history happen under one lock. Four processes append 25 rows each, all at once.

TEST(History, ProcessesAppendingAtOnceKeepEveryRow) {
  TempDir dir;
  constexpr int kProcesses = 4, kRows = 25;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(3);  // wait for the start: the pipe closes
      for (int r = 0; r < kRows; ++r) ks::appendHistory(Json::object({{"id", p * 100 + r}}), dir.path());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Json rows = Json::parse(readFile(dir / "history_v2.json"));
  ASSERT_EQ(rows.size(), static_cast<size_t>(kProcesses * kRows));
  std::set<int64_t> ids;
  for (const Json& r : rows.asArray()) ids.insert(r.at("id").asInt());
  EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses * kRows));
}

}  // namespace
