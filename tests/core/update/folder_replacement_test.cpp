#include "core/update/folder_replacement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

#include "cli/file_tree.h"
#include "core/results/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::test::readFile;
using ks::test::writeFile;
using Tree = std::map<std::string, std::string>;

const std::string kOwn = ".old-" + std::to_string(::getpid());

using kst::snapshot;

// The program of the install folder: every entry but what a replacement puts beside one.
Tree programOf(const fs::path& install) {
  static const std::regex beside(R"(.*\.(old|new)-\d+$)");
  Tree out;
  for (const auto& [name, value] : snapshot(install))
    if (!std::regex_match(name, beside)) out.emplace(name, value);
  return out;
}

const Tree kOld{{"a-program", "old program"}, {"b-data", "old data"}, {"notes.txt", "mine"}};
const Tree kNew{{"a-program", "new program"}, {"b-data", "new data"},          {"lib", "/"},
                {"lib/libx.so", "-> libx.so.1"}, {"lib/libx.so.1", "new lib"}, {"notes.txt", "mine"}};

// An install folder of the old program and an unpacked new one, in a folder of its own.
struct Scene {
  Scene() {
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
  fs::path unpacked() const { return dir / "unpacked" / "top"; }
  fs::path install() const { return dir / "install"; }
  fs::path list() const { return dir / "data" / ks::kUpdateLeftoversFile; }
  fs::path journal() const { return dir / "data" / ks::kReplacementJournalFile; }

  ks::test::TempDir dir;
};

class Replacement : public ::testing::Test, protected Scene {};

// The steps a whole replacement of the scene takes.
int stepsOfAWholeReplacement() {
  Scene s;
  int steps = 0;
  ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), [&](int n) { steps = n; });
  return steps;
}

// A seam that fails step `at` and the steps in `also` (undo steps among them).
ks::ReplacementSeam failing(int at, std::vector<int> also = {}) {
  return [at, also](int n) {
    if (n == at || std::find(also.begin(), also.end(), n) != also.end())
      throw fs::filesystem_error("injected", std::make_error_code(std::errc::io_error));
  };
}

TEST_F(Replacement, MovesNewFilesInAndOldOnesAside) {
  ks::replaceFolderContents(unpacked(), install(), list());
  Tree expected = kNew;
  expected.emplace("a-program" + kOwn, "old program");
  expected.emplace("b-data" + kOwn, "old data");
  EXPECT_EQ(snapshot(install()), expected);
  EXPECT_EQ(ks::readLeftovers(list()), (std::vector<std::string>{(install() / "a-program").string() + kOwn,
                                                                 (install() / "b-data").string() + kOwn}));
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(readFile(unpacked() / "a-program"), "new program");  // copied, never moved
}

TEST_F(Replacement, AFolderInTheWayPutsEverythingBack) {
  // "lib" cannot become a folder: a file of that name is in the way.
  writeFile(install() / "lib", "a file where the new tree has a folder");
  const auto before = snapshot(install());
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list()), fs::filesystem_error);
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_TRUE(ks::readLeftovers(list()).empty());
  EXPECT_FALSE(fs::exists(journal()));
}

TEST(ReplacementSteps, AFailureAtAnyStepUndoesEverything) {
  const int steps = stepsOfAWholeReplacement();
  ASSERT_GT(steps, 10);
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    Scene s;
    fs::create_directories(s.list().parent_path());
    writeFile(s.list(), "[\"/somewhere/kestrum-cli.old-12\"]");
    EXPECT_THROW(ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), failing(k)), fs::filesystem_error);
    EXPECT_EQ(snapshot(s.install()), kOld);
    EXPECT_EQ(ks::readLeftovers(s.list()), std::vector<std::string>{"/somewhere/kestrum-cli.old-12"});
    EXPECT_FALSE(fs::exists(s.journal()));
    EXPECT_EQ(readFile(s.unpacked() / "b-data"), "new data");
  }
}

TEST(ReplacementSteps, AnUndoThatFailsIsFinishedByTheNextStart) {
  const int steps = stepsOfAWholeReplacement();
  // The last rename in fails; of its undo, every step fails: both old files stay aside, the only
  // copies of the old program, and clean-up must not take them.
  Scene s;
  const int lastRename = steps - 2;
  std::vector<int> undo;
  for (int n = lastRename + 2; n < lastRename + 20; ++n) undo.push_back(n);  // the journal says it undoes
  EXPECT_THROW(ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), failing(lastRename, undo)),
               fs::filesystem_error);
  EXPECT_TRUE(fs::exists(s.journal()));
  EXPECT_TRUE(ks::readLeftovers(s.list()).empty());
  ks::removeUpdateLeftovers(s.install(), s.list());
  EXPECT_TRUE(ks::finishInterruptedReplacement(s.list()));
  EXPECT_EQ(snapshot(s.install()), kOld);
  EXPECT_FALSE(fs::exists(s.journal()));
}

TEST(ReplacementSteps, AKillAfterAnyStepLeavesAWholeVersionAfterTheNextStart) {
  const int steps = stepsOfAWholeReplacement();
  for (int k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE("killed before step " + std::to_string(k));
    Scene s;
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), [k](int n) {
          if (n == k) ::raise(SIGKILL);
        });
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(k > steps ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : WIFSIGNALED(status), true);
    // A clean-up before the next start's recovery must not take what the killed one moved aside.
    ks::removeUpdateLeftovers(s.install(), s.list());
    EXPECT_TRUE(ks::finishInterruptedReplacement(s.list()));
    const Tree program = programOf(s.install());
    ASSERT_TRUE(program == kOld || program == kNew) << ::testing::PrintToString(snapshot(s.install()));
    EXPECT_FALSE(fs::exists(s.journal()));
    const Tree all = snapshot(s.install());
    const bool staged = std::any_of(all.begin(), all.end(), [](const auto& e) { return e.first.find(".new-") != std::string::npos; });
    EXPECT_FALSE(staged) << ::testing::PrintToString(all);
    // The clean-up of the next command: the old files of a finished update go, nothing of the program.
    ks::removeUpdateLeftovers(s.install(), s.list());
    EXPECT_EQ(snapshot(s.install()), program);
  }
}

TEST(ReplacementSteps, NewFilesFromAnotherFileSystemAreCopiedWhole) {
  ks::test::TempDir dir;
  const fs::path shm = fs::path("/dev/shm") / ("ks_replace_" + std::to_string(::getpid()));
  struct stat a {}, b {};
  if (::stat("/dev/shm", &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  writeFile((fs::create_directories(shm / "top"), shm / "top" / "kestrum-cli"), "new program");
  fs::permissions(shm / "top" / "kestrum-cli", fs::perms::owner_all | fs::perms::group_read);
  fs::create_symlink("kestrum-cli", shm / "top" / "kestrum");
  writeFile(dir / "kestrum-cli", "old program");
  ks::replaceFolderContents(shm / "top", dir.path(), dir / "list.json");
  fs::remove_all(shm);
  EXPECT_EQ(readFile(dir / "kestrum-cli"), "new program");
  EXPECT_EQ(fs::status(dir / "kestrum-cli").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(fs::read_symlink(dir / "kestrum"), "kestrum-cli");
  EXPECT_EQ(readFile(dir / ("kestrum-cli" + kOwn)), "old program");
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
  // While a replacement is unfinished nothing goes.
  writeFile(dir / "data" / ks::kReplacementJournalFile, "{}");
  ks::removeUpdateLeftovers(install, list);
  EXPECT_TRUE(fs::exists(install / "kestrum-cli.old-4242"));
  fs::remove(dir / "data" / ks::kReplacementJournalFile);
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
