#include "engine/worker/sweep_worker_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/worker/exchange_files.h"
#include "core/worker/worker_test_util.h"

namespace ks {
namespace {

TEST(SweepWorkerFiles, OldNpzFilesOnly) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  testing::TempDir data;
  EXPECT_EQ(sweepWorkerFiles(data.path().string()), 0) << "no folder: nothing to do";
  const fs::path folder = exchangeFolder(data.path());
  fs::create_directories(folder / "deep");
  const auto now = fs::file_time_type::clock::now();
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
    fs::last_write_time(c.path, now - c.age);
  }
  fs::create_symlink(folder / "fresh.npz", folder / "link.npz");
  EXPECT_EQ(sweepWorkerFiles(data.path().string()), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.deleted) << c.path;
  EXPECT_TRUE(fs::is_symlink(folder / "link.npz"));
}

}  // namespace
}  // namespace ks
