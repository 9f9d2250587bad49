/*
 * Checks atomicWrite, which writes the text to a temporary beside the target and then renames it
 * over the target. Most cases compare the folder's whole listing as well as the content, since a
 * temporary must not stay behind after a success, a failure or a race between writers. Old
 * leftovers of the same target are swept on the next write, while files that merely look similar
 * are kept.
 */
#include "core/files/atomic_write.h"

#include <gtest/gtest.h>

#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/core/results/temp_dir.h"

namespace fs = std::filesystem;
using ks::test::readFile;
using ks::test::TempDir;
using ks::test::writeFile;

namespace {

// Returns a set because directory_iterator lists entries in no fixed order.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void age(const fs::path& p, std::chrono::minutes by) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  ks::atomicWrite(file, "first");
  ks::atomicWrite(file, "second, longer text");
  EXPECT_EQ(readFile(file), "second, longer text");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"settings.json"}));
}

TEST(AtomicWrite, SweepsOnlyStaleTemporariesOfThatFile) {
  TempDir dir;
  const fs::path file = dir / "history_v2.json";
  // The first three are leftovers of the target and must go. The last two are just as old but
  // stay: one only shares the prefix, the other belongs to another file.
  for (const char* n : {"history_v2.json.tmp", "history_v2.json.tmp.4242.0", "history_v2.json.tmp.7.3",
                        "history_v2.json.tmpfoo", "other.json.tmp.1.1"}) {
    writeFile(dir / n, "leftover");
    age(dir / n, std::chrono::minutes(90));
  }
  writeFile(dir / "history_v2.json.tmp.9.9", "a writer still at work");
  // The name fits the swept pattern, so only its age keeps it: 10 minutes is recent, 90 is stale.
  age(dir / "history_v2.json.tmp.9.9", std::chrono::minutes(10));

  ks::atomicWrite(file, "[]");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"history_v2.json", "history_v2.json.tmp.9.9",
                                                      "history_v2.json.tmpfoo", "other.json.tmp.1.1"}));
}

TEST(AtomicWrite, FailureNamesTheFileAndKeepsTheOldOne) {
  TempDir dir;
  // The target is a folder: the rename fails after the temporary was written.
  const fs::path target = dir / "report.html";
  fs::create_directory(target);
  try {
    ks::atomicWrite(target, "text");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"report.html"}));

  EXPECT_THROW(ks::atomicWrite(dir / "missing" / "x.json", "text"), std::system_error);
}

TEST(AtomicWrite, ConcurrentWritersNeverMixTheirTexts) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  // Different letters and lengths make a mixed or cut text show up.
  const std::string a(64 * 1024, 'a'), b(48 * 1024, 'b');
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b, &a, &b})
    writers.emplace_back([&, text] {
      // An exception leaving a thread ends the process, so all 100 writes have to succeed.
      for (int i = 0; i < 25; ++i) ks::atomicWrite(file, *text);
    });
  for (auto& t : writers) t.join();
  const std::string got = readFile(file);
  EXPECT_TRUE(got == a || got == b) << "mixed text of " << got.size() << " bytes";
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"settings.json"}));
}
