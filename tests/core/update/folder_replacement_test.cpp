#include "core/update/folder_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "cli/file_tree.h"
#include "core/results/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::test::readFile;
using ks::test::writeFile;

const std::string kOwn = ".old-" + std::to_string(::getpid());

using kst::snapshot;

class Replacement : public ::testing::Test {
 protected:
  Replacement() {
    fs::create_directories(unpacked() / "lib");
    fs::create_directories(install());
    writeFile(unpacked() / "a-program", "new program");
    writeFile(unpacked() / "b-data", "new data");
    writeFile(unpacked() / "lib" / "libx.so.1", "new lib");
    fs::create_symlink("libx.so.1", unpacked() / "lib" / "libx.so");
    writeFile(install() / "a-program", "old program");
    writeFile(install() / "b-data", "old data");
    writeFile(install() / "notes.txt", "mine");
  }
  fs::path unpacked() const { return dir_ / "unpacked" / "top"; }
  fs::path install() const { return dir_ / "install"; }
  fs::path list() const { return dir_ / "data" / ks::kUpdateLeftoversFile; }

  ks::test::TempDir dir_;
};

TEST_F(Replacement, MovesNewFilesInAndOldOnesAside) {
  ks::replaceFolderContents(unpacked(), install(), list());
  const auto after = snapshot(install());
  const std::map<std::string, std::string> expected{
      {"a-program", "new program"},         {"a-program" + kOwn, "old program"},
      {"b-data", "new data"},               {"b-data" + kOwn, "old data"},
      {"lib", "/"},                         {"lib/libx.so.1", "new lib"},
      {"lib/libx.so", "-> libx.so.1"},      {"notes.txt", "mine"},
  };
  EXPECT_EQ(after, expected);
  const auto listed = ks::readLeftovers(list());
  EXPECT_EQ(listed, (std::vector<std::string>{(install() / "a-program").string() + kOwn,
                                              (install() / "b-data").string() + kOwn}));
}

TEST_F(Replacement, AFailurePartWayPutsEverythingBack) {
  // The third entry ("lib") cannot become a folder: a file of that name is in the way.
  writeFile(install() / "lib", "a file where the new tree has a folder");
  const auto before = snapshot(install());
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list()), fs::filesystem_error);
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_EQ(readFile(unpacked() / "a-program"), "new program");  // moved back too
  EXPECT_TRUE(ks::readLeftovers(list()).empty());
}

// A mover that fails its n-th call (1-based) and the calls listed in `failUndo`.
struct FailingMover {
  int failAt;
  std::vector<int> failAlso;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  void operator()(const fs::path& from, const fs::path& to) const {
    const int n = ++*calls;
    if (n == failAt || std::find(failAlso.begin(), failAlso.end(), n) != failAlso.end()) {
      throw fs::filesystem_error("injected", from, to, std::make_error_code(std::errc::io_error));
    }
    ks::moveEntry(from, to);
  }
};

TEST_F(Replacement, TheThirdMoveFailingUndoesTheFirstTwo) {
  const auto before = snapshot(install());
  // Moves: a-program aside (1), a-program in (2), b-data aside (3, fails); undo: 4, 5.
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list(), FailingMover{3, {}}), fs::filesystem_error);
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_EQ(readFile(unpacked() / "a-program"), "new program");
}

TEST_F(Replacement, AFailedUndoLeavesTheOriginalAsideAndNeverListed) {
  // The undo of the first move (call 5) fails: the old program stays moved aside, the only copy.
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list(), FailingMover{3, {5}}), fs::filesystem_error);
  EXPECT_EQ(readFile(install() / ("a-program" + kOwn)), "old program");
  EXPECT_EQ(readFile(install() / "b-data"), "old data");
  EXPECT_TRUE(ks::readLeftovers(list()).empty());
}

TEST_F(Replacement, EarlierLeftoversStayListedAfterARollback) {
  fs::create_directories(list().parent_path());
  writeFile(list(), "[\"/somewhere/kestrum-cli.old-12\"]");
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list(), FailingMover{2, {}}), fs::filesystem_error);
  EXPECT_EQ(ks::readLeftovers(list()), std::vector<std::string>{"/somewhere/kestrum-cli.old-12"});
}

TEST(MoveEntry, AcrossFileSystemsByCopy) {
  ks::test::TempDir dir;
  const fs::path shm = "/dev/shm";
  struct stat a {}, b {};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const fs::path from = shm / ("ks_move_" + std::to_string(::getpid()));
  writeFile(from, "across");
  fs::permissions(from, fs::perms::owner_all | fs::perms::group_read);
  fs::create_symlink("target", from.string() + ".link");
  ks::moveEntry(from, dir / "moved");
  ks::moveEntry(from.string() + ".link", dir / "moved.link");
  EXPECT_EQ(readFile(dir / "moved"), "across");
  EXPECT_EQ(fs::status(dir / "moved").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(fs::read_symlink(dir / "moved.link"), "target");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(fs::exists(fs::symlink_status(from.string() + ".link")));
}

TEST(MoveEntry, ReplacementAcrossFileSystems) {
  ks::test::TempDir dir;
  const fs::path shm = fs::path("/dev/shm") / ("ks_replace_" + std::to_string(::getpid()));
  struct stat a {}, b {};
  if (::stat("/dev/shm", &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  writeFile((fs::create_directories(shm / "top"), shm / "top" / "kestrum-cli"), "new program");
  writeFile(dir / "kestrum-cli", "old program");
  ks::replaceFolderContents(shm / "top", dir.path(), dir / "list.json");
  fs::remove_all(shm);
  EXPECT_EQ(readFile(dir / "kestrum-cli"), "new program");
  EXPECT_EQ(readFile(dir / ("kestrum-cli" + kOwn)), "old program");
}

TEST(MoveEntry, CopyReplacesTheDestinationWhole) {
  ks::test::TempDir dir;
  writeFile(dir / "src", "new");
  writeFile(dir / "dest", "old");
  ks::copyThenRename(dir / "src", dir / "dest");
  EXPECT_EQ(readFile(dir / "dest"), "new");
  EXPECT_EQ(readFile(dir / "src"), "new");
  EXPECT_THROW(ks::copyThenRename(dir / "missing", dir / "dest"), fs::filesystem_error);
  EXPECT_EQ(readFile(dir / "dest"), "new");  // a failed copy leaves the destination alone
  EXPECT_EQ(snapshot(dir.path()).size(), 2u);  // and no temporary behind
}

TEST(Leftovers, OnlyListedFilesMovedAsideByEarlierUpdatesGo) {
  ks::test::TempDir dir;
  const fs::path install = dir / "bin", list = dir / "data" / ks::kUpdateLeftoversFile;
  fs::create_directories(install / "lib.old-7");
  fs::create_directories(dir / "elsewhere");
  for (const char* name : {"kestrum-cli.old-4242", "notes.old-2023", "notes.old-x", "kestrum-cli"}) {
    writeFile(install / name, name);
  }
  writeFile(install / ("libx.so" + kOwn), "this process's own");
  writeFile(dir / "elsewhere" / "y.old-1", "another folder");
  fs::create_directories(list.parent_path());
  writeFile(list, "[\"" + (install / "kestrum-cli.old-4242").string() + "\", \"" + (install / "notes.old-x").string() +
                      "\", \"" + (install / "lib.old-7").string() + "\", \"" + (install / ("libx.so" + kOwn)).string() +
                      "\", \"" + (dir / "elsewhere" / "y.old-1").string() + "\", \"" +
                      (install / "gone.old-5").string() + "\"]");
  ks::removeUpdateLeftovers(install, list);
  EXPECT_FALSE(fs::exists(install / "kestrum-cli.old-4242"));
  for (const std::string& name : std::vector<std::string>{"notes.old-2023", "notes.old-x", "kestrum-cli", "lib.old-7", "libx.so" + kOwn}) {
    EXPECT_TRUE(fs::exists(install / name)) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "y.old-1"));
  // What stays listed: not ours to delete yet (own process), outside the folder, or not an
  // "old-<digits>" name; deleted, vanished and folder entries are dropped.
  EXPECT_EQ(ks::readLeftovers(list),
            (std::vector<std::string>{(install / "notes.old-x").string(), (install / ("libx.so" + kOwn)).string(),
                                      (dir / "elsewhere" / "y.old-1").string()}));
}

TEST(Leftovers, MissingFolderOrListIsNothing) {
  ks::test::TempDir dir;
  ks::removeUpdateLeftovers(dir / "none", dir / "list.json");
  writeFile(dir / "list.json", "{not json");
  writeFile(dir / "a.old-1", "x");
  ks::removeUpdateLeftovers(dir.path(), dir / "list.json");
  EXPECT_TRUE(fs::exists(dir / "a.old-1"));
}

}  // namespace
