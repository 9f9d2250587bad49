/*
 * Checks the two clean-ups that remove what killed processes leave in the data folder: raw
 * exchange files and profiler trace folders. Both are tested with a table of entries that differ
 * in name, kind and age, where only two entries meet every condition. The rest must survive, since
 * each breaks one condition. The return value must equal the number removed, and a missing folder
 * counts as nothing to do.
 */
#include "engine/worker/sweep_worker_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/worker/exchange_files.h"
#include "core/worker/worker_test_util.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SweepWorkerFiles, OldNpzFilesOnly) {
  testing::TempDir data;
  EXPECT_EQ(sweepWorkerFiles(data.path().string()), 0) << "no folder: nothing to do";
  const fs::path folder = exchangeFolder(data.path());
  fs::create_directories(folder / "deep");
  const auto now = fs::file_time_type::clock::now();
  // An entry to create, how long ago it was last written, and whether the sweep should take it.
  struct Case {
    fs::path path;
    std::chrono::minutes age;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {folder / "raw_1_0.npz", 120min, true},   {folder / "ref_1_0.npz", 61min, true},
      {folder / "fresh.npz", 10min, false},     {folder / "old.NPZ", 120min, false},
      {folder / "old.npy", 120min, false},      {folder / "deep" / "old.npz", 120min, false},
      {folder / "raw_1_0.npz.tmp", 120min, false},
  };
  for (const auto& c : cases) {
    std::ofstream(c.path) << "x";
    // Set after the file is written, because writing would move the time back to now.
    fs::last_write_time(c.path, now - c.age);
  }
  // The name ends in .npz, yet the link must stay and must not raise the count.
  fs::create_symlink(folder / "fresh.npz", folder / "link.npz");
  // Two are due: the files aged 120 and 61 minutes. The 10-minute file stays, so the limit lies
  // between 10 and 61 minutes.
  EXPECT_EQ(sweepWorkerFiles(data.path().string()), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.deleted) << c.path;
  EXPECT_TRUE(fs::is_symlink(folder / "link.npz"));
}

// The trace folders a placement report leaves when its process is killed; a live report's folder is
// minutes old at most.
TEST(SweepProfileFolders, OldTraceFoldersOnly) {
  testing::TempDir data;
  EXPECT_EQ(sweepProfileFolders(data.path().string()), 0) << "no folder: nothing to do";
  const fs::path base = data.path() / "placement";
  // Lies outside the swept folder but has a name that would qualify, and serves as the target of
  // the link below.
  const fs::path elsewhere = data.path() / "kept" / "kestrum_prof_5";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "prof_1.json") << "[]";
  const auto now = fs::file_time_type::clock::now();
  // Besides name and age, a case says whether the entry is a folder, since a plain file with a
  // fitting name must stay.
  struct Case {
    const char* name;
    bool folder;
    std::chrono::minutes age;
    bool removed;
  };
  const Case cases[] = {
      {"kestrum_prof_3735928559", true, 120min, true}, {"kestrum_prof_0", true, 61min, true},
      {"kestrum_prof_17", true, 10min, false},         {"kestrum_prof_", true, 120min, false},
      {"kestrum_prof_12x", true, 120min, false},       {"Kestrum_prof_12", true, 120min, false},
      {"other", true, 120min, false},                  {"kestrum_prof_9", false, 120min, false},
  };
  for (const auto& c : cases) {
    const fs::path p = base / c.name;
    if (c.folder) {
      fs::create_directories(p / "inner");
      std::ofstream(p / "prof_2026.json") << "[";  // a trace cut off where the process was killed
    } else {
      fs::create_directories(base);
      std::ofstream(p) << "x";
    }
    // Comes last on purpose: creating the inner folder and the trace file updates the parent
    // folder's own time.
    fs::last_write_time(p, now - c.age);
  }
  fs::create_directory_symlink(elsewhere, base / "kestrum_prof_8");
  // The target is made old as well, so the link is spared for being a link and not for being
  // recent.
  fs::last_write_time(elsewhere, now - 120min);

  // Two qualify, kestrum_prof_3735928559 and kestrum_prof_0. The name must be the exact lower-case
  // prefix followed by digits to the end, so an empty number, 12x and a capital K are all passed
  // over.
  EXPECT_EQ(sweepProfileFolders(data.path().string()), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(base / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(base / "kestrum_prof_8"));
  EXPECT_TRUE(fs::exists(elsewhere / "prof_1.json")) << "a link is never followed";
}

}  // namespace
}  // namespace ks
