// Temporary folders of a test program that go when their test passes: one made during a test at that
// test's end, one made outside a test (for a whole suite) when the program ends with no failure. A
// failure keeps them and names them, so what the program left can be read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

namespace kst {

class FolderSweeper : public ::testing::EmptyTestEventListener {
 public:
  static FolderSweeper& instance() {
    static FolderSweeper* sweeper = [] {
      auto* s = new FolderSweeper;  // owned by gtest's listener list
      ::testing::UnitTest::GetInstance()->listeners().Append(s);
      return s;
    }();
    return *sweeper;
  }
  void add(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    (::testing::UnitTest::GetInstance()->current_test_info() ? test_ : program_).push_back(dir);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override { sweep(test_, info.result()->Failed()); }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override { sweep(program_, unit.Failed()); }

 private:
  void sweep(std::vector<std::filesystem::path>& dirs, bool keep) {
    std::lock_guard lock(mutex_);
    for (const std::filesystem::path& d : dirs) {
      std::error_code ec;
      if (keep) {
        std::cerr << "kept for the failure: " << d.string() << "\n";
      } else {
        std::filesystem::permissions(d, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(d, ec);
      }
    }
    dirs.clear();
  }
  std::mutex mutex_;
  std::vector<std::filesystem::path> test_, program_;
};

// `dir`, to be removed as above.
inline std::filesystem::path sweptAfterTest(const std::filesystem::path& dir) {
  FolderSweeper::instance().add(dir);
  return dir;
}

}  // namespace kst
