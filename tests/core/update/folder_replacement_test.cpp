/*
 * Checks that replacing a program folder ends in a whole old or a whole new version, whatever
 * interrupts it. replaceFolderContents copies the new files in beside the old ones, moves the old
 * ones aside and keeps a journal; finishInterruptedReplacement uses that journal, or the entries
 * beside the files if it cannot be read, to settle an unfinished run; removeUpdateLeftovers later
 * deletes the listed old files. The tests interrupt a run through a seam called with each step's
 * number, by throwing or by killing a child process, and compare snapshots of the folder.
 */
#include "core/update/folder_replacement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "cli/file_tree.h"
#include "core/json/json.h"
#include "core/results/temp_dir.h"
#include "core/update/replacement_journal.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::test::readFile;
using ks::test::writeFile;
using Tree = std::map<std::string, std::string>;

// The suffix of files moved aside by this process, for example ".old-4242" for pid 4242. A forked
// child has another pid, so the files it leaves carry another number.
const std::string kOwn = ".old-" + std::to_string(::getpid());

using kst::snapshot;

// The program of the install folder: every entry but what a replacement puts beside one.
Tree programOf(const fs::path& install) {
  // The whole relative path must match and end in digits: "lib/libx.so.new-7" is left out, while
  // "notes.old-x" counts as part of the program.
  static const std::regex beside(R"(.*\.(old|new)-\d+$)");
  Tree out;
  for (const auto& [name, value] : snapshot(install))
    if (!std::regex_match(name, beside)) out.emplace(name, value);
  return out;
}

// A snapshot maps each relative path to a file's text, to "/" for a folder or to "-> target" for a
// link. notes.txt belongs to the user and is not in the new tree, yet it appears in both maps,
// because a replacement must leave it alone.
const Tree kOld{{"a-program", "old program"}, {"b-data", "old data"}, {"notes.txt", "mine"}};
const Tree kNew{{"a-program", "new program"}, {"b-data", "new data"},          {"lib", "/"},
                {"lib/libx.so", "-> libx.so.1"}, {"lib/libx.so.1", "new lib"}, {"notes.txt", "mine"}};

// An install folder of the old program and an unpacked new one, in a folder of its own.
struct Scene {
  // The data folder is not created here, so a test that writes the list or the journal itself must
  // create it first.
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
  // Beside the list on purpose: replaceFolderContents is told only the list's path and keeps its
  // journal in the same folder.
  fs::path journal() const { return dir / "data" / ks::kReplacementJournalFile; }

  ks::test::TempDir dir;
};

// Inheriting from Scene gives each test a new folder and lets it call install() and the others
// directly. Tests that need many scenes create them in a loop instead.
class Replacement : public ::testing::Test, protected Scene {};

// The steps a whole replacement of the scene takes.
int stepsOfAWholeReplacement() {
  Scene s;
  int steps = 0;
  // The seam runs with the number of each step, so the last value stored is the total. The sweeps
  // below take their range from it and so cover a step added later without being edited.
  ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), [&](int n) { steps = n; });
  return steps;
}

// A seam that fails step `at` and the steps in `also` (undo steps among them).
ks::ReplacementSeam failing(int at, std::vector<int> also = {}) {
  // Both values are captured by copy, because the returned seam outlives this call. Numbering goes
  // on through the undo, so numbers in `also` above `at` make the undo itself fail. The exception
  // is of the type a real file operation would throw.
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
  // Old files stay beside the new ones after success; the list is what allows a later clean-up to
  // delete them.
  EXPECT_EQ(ks::readLeftovers(list()), (std::vector<std::string>{(install() / "a-program").string() + kOwn,
                                                                 (install() / "b-data").string() + kOwn}));
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(readFile(unpacked() / "a-program"), "new program");  // copied, never moved
}

TEST(ReplacementNames, NamesOfThisProcessLeftByAnEarlierOneAreRemovedFirst) {
  struct Case {
    const char* what;
    std::function<void(const Scene&)> leave;
  };
  // Pids are reused, so an earlier process may have left names with the very number this one is
  // about to use. The result must be the same as in a folder without them.
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"an aside of a file", [](const Scene& s) { writeFile(s.install() / ("a-program" + kOwn), "stale"); }},
      {"a copy of a link",
       [pid](const Scene& s) {
         fs::create_directories(s.install() / "lib");
         fs::create_symlink("stale", s.install() / "lib" / ("libx.so.new-" + pid));
       }},
  };
  for (const auto& c : cases) {
    Scene s;
    c.leave(s);
    ks::replaceFolderContents(s.unpacked(), s.install(), s.list());
    Tree expected = kNew;
    expected.emplace("a-program" + kOwn, "old program");
    expected.emplace("b-data" + kOwn, "old data");
    EXPECT_EQ(snapshot(s.install()), expected) << c.what;
  }
}

TEST_F(Replacement, ATreeHoldingAFifoFailsWithoutOpeningIt) {
  // Opening a FIFO for reading blocks until someone opens it for writing, so code that opened it
  // to copy it would hang here and not fail.
  ASSERT_EQ(::mkfifo((unpacked() / "lib" / "pipe").c_str(), 0600), 0);
  const auto before = snapshot(install());
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list()), fs::filesystem_error);
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(Replacement, AFolderInTheWayPutsEverythingBack) {
  // "lib" cannot become a folder: a file of that name is in the way.
  writeFile(install() / "lib", "a file where the new tree has a folder");
  const auto before = snapshot(install());
  EXPECT_THROW(ks::replaceFolderContents(unpacked(), install(), list()), fs::filesystem_error);
  EXPECT_EQ(snapshot(install()), before);
  // Files that were put back must not remain listed, or a later clean-up would be looking for
  // them.
  EXPECT_TRUE(ks::readLeftovers(list()).empty());
  EXPECT_FALSE(fs::exists(journal()));
}

TEST(ReplacementSteps, AFailureAtAnyStepUndoesEverything) {
  const int steps = stepsOfAWholeReplacement();
  // Guards the loop below: with a seam that was hardly called, the sweep would pass without
  // testing much.
  ASSERT_GT(steps, 10);
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    Scene s;
    fs::create_directories(s.list().parent_path());
    // An entry from an earlier update must survive the undo: neither lost nor joined by entries of
    // the failed run.
    writeFile(s.list(), "[\"/somewhere/kestrum-cli.old-12\"]");
    EXPECT_THROW(ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), failing(k)), fs::filesystem_error);
    EXPECT_EQ(snapshot(s.install()), kOld);
    EXPECT_EQ(ks::readLeftovers(s.list()), std::vector<std::string>{"/somewhere/kestrum-cli.old-12"});
    EXPECT_FALSE(fs::exists(s.journal()));
    // The unpacked tree is intact as well, so the update can be tried again from it.
    EXPECT_EQ(readFile(s.unpacked() / "b-data"), "new data");
  }
}

TEST(ReplacementSteps, AnUndoThatFailsIsFinishedByTheNextStart) {
  const int steps = stepsOfAWholeReplacement();
  // The last rename in fails; of its undo, every step fails: both old files stay aside, the only
  // copies of the old program, and clean-up must not take them.
  Scene s;
  // Two steps follow the last rename, so this is the latest point at which a rename can still
  // fail.
  const int lastRename = steps - 2;
  std::vector<int> undo;
  // Number lastRename + 1 is left out so that the journal can record the undo. With 20 steps, step
  // 18 fails, 19 succeeds and 20 to 37 fail.
  for (int n = lastRename + 2; n < lastRename + 20; ++n) undo.push_back(n);  // the journal says it undoes
  EXPECT_THROW(ks::replaceFolderContents(s.unpacked(), s.install(), s.list(), failing(lastRename, undo)),
               fs::filesystem_error);
  EXPECT_TRUE(fs::exists(s.journal()));
  // The old files are still aside, but they are not listed, because they are needed to restore the
  // program.
  EXPECT_TRUE(ks::readLeftovers(s.list()).empty());
  // Must do nothing while the journal exists; otherwise the recovery on the next line would have
  // no old files to put back.
  ks::removeUpdateLeftovers(s.install(), s.list());
  EXPECT_TRUE(ks::finishInterruptedReplacement(s.list(), s.install()).settled);
  EXPECT_EQ(snapshot(s.install()), kOld);
  EXPECT_FALSE(fs::exists(s.journal()));
}

// A child process replaces the scene's folder and is killed before step k (ends well past the last).
void killedBeforeStep(const Scene& s, int k, int steps) {
  // A real process is needed because SIGKILL cannot be caught: no destructor, catch block or undo
  // gets to run, and only what is on disk remains. The child leaves through _exit, so it neither
  // returns into the test runner nor flushes output buffers copied from the parent.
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
  // With k past the last step the child must finish with status 0; a child that caught an
  // exception ends with 3 and fails this. For a smaller k it must have died from the signal.
  ASSERT_EQ(k > steps ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : WIFSIGNALED(status), true);
}

bool holdsACopy(const Tree& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const auto& e) { return e.first.find(".new-") != std::string::npos; });
}

TEST(ReplacementSteps, AKillAfterAnyStepLeavesAWholeVersionAfterTheNextStart) {
  const int steps = stepsOfAWholeReplacement();
  // Runs one past the last step, where the kill never happens and the child completes the update.
  for (int k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE("killed before step " + std::to_string(k));
    Scene s;
    killedBeforeStep(s, k, steps);
    // A clean-up before the next start's recovery must not take what the killed one moved aside.
    ks::removeUpdateLeftovers(s.install(), s.list());
    EXPECT_TRUE(ks::finishInterruptedReplacement(s.list(), s.install()).settled);
    // Asides are left out here because a finished update still has its old files beside the new
    // ones.
    const Tree program = programOf(s.install());
    ASSERT_TRUE(program == kOld || program == kNew) << ::testing::PrintToString(snapshot(s.install()));
    EXPECT_FALSE(fs::exists(s.journal()));
    EXPECT_FALSE(holdsACopy(snapshot(s.install()))) << ::testing::PrintToString(snapshot(s.install()));
    // The clean-up of the next command: the old files of a finished update go, nothing of the program.
    ks::removeUpdateLeftovers(s.install(), s.list());
    // This time the full snapshot is compared, so no aside may be left. The child made them under
    // its own pid; those with this process's pid would have been kept.
    EXPECT_EQ(snapshot(s.install()), program);
  }
}

// A journal as a killed replacement would leave it, but naming what none writes: each would have
// the next start delete or move a file outside the program folder, or a folder there.
TEST(InterruptedReplacement, AJournalNamingPathsElsewhereIsRefusedAndTouchesNothing) {
  struct Case {
    const char* what;
    // A function, because the paths are known only once the scene exists.
    std::function<ks::ReplacementJournal(const fs::path& install, const fs::path& outside)> journal;
    std::string named;  // below the scene's folder
  };
  // In an entry, the second path is the destination, the third the copy waiting beside it and the
  // fourth the old file's aside; the list after the entries holds folders the update created.
  // "undoing" makes recovery go back and "swapping" makes it go forward, so each path is tried in
  // the state that would act on it.
  const Case cases[] = {
      {"undoing deletes a destination elsewhere",
       [](auto&, auto& o) { return ks::ReplacementJournal{"undoing", {{{}, o / "victim", o / "victim.new-9", {}}}, {}}; },
       "outside/victim"},
      {"undoing deletes a destination through a link",
       [](auto& i, auto&) { return ks::ReplacementJournal{"undoing", {{{}, i / "escape/victim", i / "escape/victim.new-9", {}}}, {}}; },
       "install/escape/victim"},
      {"undoing deletes a copy elsewhere",
       [](auto& i, auto& o) { return ks::ReplacementJournal{"undoing", {{{}, i / "a-program", o / "victim", {}}}, {}}; },
       "outside/victim"},
      {"undoing moves an aside from elsewhere in",
       [](auto& i, auto& o) {
         return ks::ReplacementJournal{"undoing", {{{}, i / "a-program", i / "a-program.new-9", o / "victim"}}, {}};
       },
       "outside/victim"},
      {"finishing moves a copy from elsewhere in",
       [](auto& i, auto& o) { return ks::ReplacementJournal{"swapping", {{{}, i / "a-program", o / "victim", {}}}, {}}; },
       "outside/victim"},
      {"undoing removes an empty folder elsewhere",
       [](auto&, auto& o) { return ks::ReplacementJournal{"undoing", {}, {o / "empty"}}; }, "outside/empty"},
  };
  for (const auto& c : cases) {
    Scene s;
    const fs::path outside = s.dir / "outside";
    fs::create_directories(outside / "empty");
    writeFile(outside / "victim", "a file of someone else");
    // Makes install/escape/victim look as if it were inside the program folder while it leads to
    // outside/victim, so comparing path text alone would not be enough.
    fs::create_directory_symlink("../outside", s.install() / "escape");
    fs::create_directories(s.list().parent_path());
    writeFile(s.journal(), c.journal(s.install(), outside).toJson().dump());
    // Taken of the scene's whole folder, so it also covers the outside files, the journal and the
    // list.
    const Tree before = snapshot(s.dir.path());
    const ks::Recovery r = ks::finishInterruptedReplacement(s.list(), s.install());
    EXPECT_FALSE(r.settled) << c.what;
    ASSERT_TRUE(r.problem) << c.what;
    // rfind with position 0 finds a match only at the start, so this tests a prefix.
    EXPECT_EQ(r.problem->rfind("the update journal " + s.journal().string() + " was not used: it names " +
                                   (s.dir / c.named).string(), 0), 0u) << *r.problem;
    EXPECT_EQ(snapshot(s.dir.path()), before) << c.what;
    // Nor does an update or the clean-up go past it.
    EXPECT_THROW(ks::replaceFolderContents(s.unpacked(), s.install(), s.list()), fs::filesystem_error) << c.what;
    ks::removeUpdateLeftovers(s.install(), s.list());
    EXPECT_EQ(snapshot(s.dir.path()), before) << c.what;
  }
  Scene s;
  fs::create_directories(s.list().parent_path());
  writeFile(s.journal(), ks::ReplacementJournal{"undoing", {{{}, "/etc/passwd", "/etc/passwd.new-9", {}}}, {}}.toJson().dump());
  // The full text is checked once, through the call that takes the data folder and returns just
  // the message.
  EXPECT_EQ(ks::finishInterruptedUpdate(s.list().parent_path(), s.install()),
            "the update journal " + s.journal().string() + " was not used: it names /etc/passwd, outside the program "
            "folder " + s.install().string() + ". Nothing was changed. If kestrum-cli was being updated in another "
            "folder, run it from there once; otherwise delete the file. Until then Kestrum neither updates itself "
            "nor cleans up after an update.");
}

// Every file of the old program as it was; beside them, at most files only the new one has (nothing
// names those once the journal is lost, and the old program never reads them).
bool isTheOldProgram(const Tree& program) {
  // A file still holding its new content fails here, as does an old file that is gone.
  for (const auto& [name, value] : kOld)
    if (!program.count(name) || program.at(name) != value) return false;
  // Anything beyond the old files must be an entry of the new tree with exactly its content, such
  // as lib/libx.so.1; a half-written one or a foreign file fails.
  for (const auto& [name, value] : program)
    if (!kOld.count(name) && (!kNew.count(name) || kNew.at(name) != value)) return false;
  return true;
}

// A journal spoiled after a kill at any step: kept as it is, and the folder, half old and half new
// after a kill while swapping, put back to the old program from the entries kept aside.
TEST(InterruptedReplacement, AJournalThatCannotBeReadIsKeptAndTheOldProgramPutBack) {
  const int steps = stepsOfAWholeReplacement();
  struct Spoil {
    const char* what;
    std::function<void(const fs::path& journal)> spoil;
    std::string fault;  // the start of it
  };
  // Each fault but the first ends with the bracket that closes it in the message. The truncated
  // case expects no particular text, since the parser's complaint depends on where the cut falls.
  // The garbage literal is written in two pieces because E is a hex digit and would otherwise be
  // read into the \x7f escape.
  const Spoil spoils[] = {
      {"truncated", [](const fs::path& j) { const std::string t = readFile(j); writeFile(j, t.substr(0, t.size() / 2)); }, ""},
      {"emptied", [](const fs::path& j) { writeFile(j, ""); }, "it is empty)"},
      {"garbage", [](const fs::path& j) { writeFile(j, "\x7f" "ELF\x02\x01"); }, "Expecting value: line 1 column 1 (char 0))"},
      {"a folder", [](const fs::path& j) { fs::remove(j); fs::create_directories(j / "x"); }, "Is a directory)"},
  };
  int halves = 0;
  for (const auto& sp : spoils) {
    for (int k = 1; k <= steps; ++k) {
      SCOPED_TRACE(std::string(sp.what) + ", killed before step " + std::to_string(k));
      Scene s;
      killedBeforeStep(s, k, steps);
      if (!fs::exists(s.journal())) continue;  // killed before anything changed
      sp.spoil(s.journal());
      // Taken after the journal was spoiled, since the spoiled file itself has to survive the
      // recovery.
      const Tree kept = snapshot(s.list().parent_path());
      const Tree found = programOf(s.install());
      // True only for a mixture. A folder that already is wholly old, perhaps with extra new
      // files, or wholly new may be left as it is.
      const bool half = !isTheOldProgram(found) && found != kNew;
      halves += half;
      const ks::Recovery r = ks::finishInterruptedReplacement(s.list(), s.install());
      EXPECT_FALSE(r.settled);
      ASSERT_TRUE(r.problem);
      EXPECT_EQ(r.problem->rfind("the update journal " + s.journal().string() + " cannot be read (" + sp.fault, 0), 0u)
          << *r.problem;
      EXPECT_EQ(snapshot(s.list().parent_path()), kept) << "the journal and the leftovers list stay as they were";
      const Tree program = programOf(s.install());
      EXPECT_TRUE(program == kNew || isTheOldProgram(program)) << ::testing::PrintToString(snapshot(s.install()));
      EXPECT_FALSE(holdsACopy(snapshot(s.install()))) << ::testing::PrintToString(snapshot(s.install()));
      // For a mixture the new version is not an acceptable result: without a readable journal only
      // the old files kept aside can make the folder whole again.
      if (half) {
        EXPECT_TRUE(isTheOldProgram(program)) << ::testing::PrintToString(snapshot(s.install()));
        EXPECT_NE(r.problem->find("its old files were put back from the copies the update kept aside. Check that "
                                  "Kestrum runs, then delete the file to update again."), std::string::npos) << *r.problem;
      }
    }
  }
  // Proves that the sweep reached the strict branch above; otherwise its checks could pass without
  // having run once.
  EXPECT_GT(halves, 0) << "no kill left the folder half old, half new";
}

// Without a journal, the entries beside the program's files are used only where they all come from
// one replacement; old files of finished updates (listed) and old entries standing alone are no part of it.
TEST(InterruptedReplacement, WithoutAJournalThePutBackHappensOnlyWhenItIsCertain) {
  struct Case {
    const char* what;
    Tree left;                       // over the old program
    std::vector<std::string> listed;  // in the leftovers list
    // A name mapped to the empty string must be gone afterwards; an empty map means that recovery
    // must change nothing.
    Tree after;                      // changes from `left`; "" for gone
    const char* says;
  };
  const char* putBack = "its old files were put back";
  const char* uncertain = "what is kept aside there cannot be put back for certain, so nothing was changed. Install";
  // In the first case everything ends in 7, so a-program.old-7 goes back over a-program and the
  // copy b-data.new-7 is deleted. Numbers 7 and 8 beside two program files could come from
  // different updates, so nothing is touched. Listing old-5 takes it out of the question and
  // leaves only 7. notes.old-2023 and lib.old-8 do not count because the folder has no entry
  // called notes or lib.
  const Case cases[] = {
      {"one pid", {{"a-program", "new"}, {"a-program.old-7", "old program"}, {"b-data.new-7", "new data"}}, {},
       {{"a-program", "old program"}, {"a-program.old-7", ""}, {"b-data.new-7", ""}}, putBack},
      {"only copies", {{"b-data.new-7", "new data"}}, {}, {{"b-data.new-7", ""}}, putBack},
      {"two pids", {{"a-program", "new"}, {"a-program.old-7", "old program"}, {"b-data.old-8", "older"}}, {}, {}, uncertain},
      {"a listed leftover", {{"a-program", "new"}, {"a-program.old-5", "older"}, {"a-program.old-7", "old program"}},
       {"a-program.old-5"}, {{"a-program", "old program"}, {"a-program.old-7", ""}}, putBack},
      {"a folder kept aside", {{"a-program", "new"}, {"a-program.old-7", "old program"}, {"lib", "new"}, {"lib.old-7", "/"}},
       {}, {}, uncertain},
      {"someone's own file of that form",
       {{"a-program", "new"}, {"a-program.old-7", "old program"}, {"notes.old-2023", "mine"}, {"lib.old-8", "/"}}, {},
       {{"a-program", "old program"}, {"a-program.old-7", ""}}, putBack},
      {"nothing beside", {}, {}, {}, "no copies kept aside by an update are there. If Kestrum does not run, install it again"},
  };
  for (const auto& c : cases) {
    Scene s;
    for (const auto& [name, text] : c.left) {
      if (text == "/") fs::create_directories(s.install() / name);
      else writeFile(s.install() / name, text);
    }
    fs::create_directories(s.list().parent_path());
    Json listed = Json::array();
    for (const auto& name : c.listed) listed.push_back((s.install() / name).string());
    writeFile(s.list(), listed.dump());
    // Cut off in the middle of a string, so the journal exists but cannot be parsed, which forces
    // recovery to go by the names alone.
    writeFile(s.journal(), "{\"state\": \"swa");
    // Starts from the folder as found, so entries that `after` does not mention must stay as they
    // are.
    Tree expected = snapshot(s.install());
    for (const auto& [name, text] : c.after) {
      if (text.empty()) expected.erase(name);
      else expected[name] = text;
    }
    const ks::Recovery r = ks::finishInterruptedReplacement(s.list(), s.install());
    EXPECT_EQ(snapshot(s.install()), expected) << c.what;
    ASSERT_TRUE(r.problem) << c.what;
    EXPECT_NE(r.problem->find(c.says), std::string::npos) << c.what << ": " << *r.problem;
    // The unreadable journal stays even after a successful put back; the message leaves deleting
    // it to the user.
    EXPECT_TRUE(fs::exists(s.journal())) << c.what;
  }
}

TEST(InterruptedReplacement, AnOldFileNeverSwappedIsOnlyUnlinkedFromItsAsideName) {
  Scene s;
  // The state where the old file already has its aside name but the new one has not been moved in:
  // two names for one file. POSIX rename does nothing when both names are links to the same file,
  // so moving the aside back would leave it there; it has to be unlinked.
  fs::create_hard_link(s.install() / "a-program", s.install() / "a-program.old-7");
  fs::create_directories(s.list().parent_path());
  writeFile(s.journal(), "");
  ks::finishInterruptedReplacement(s.list(), s.install());
  EXPECT_EQ(snapshot(s.install()), kOld);
}

TEST(ReplacementSteps, NewFilesFromAnotherFileSystemAreCopiedWhole) {
  ks::test::TempDir dir;
  const fs::path shm = fs::path("/dev/shm") / ("ks_replace_" + std::to_string(::getpid()));
  struct stat a {}, b {};
  // Needs two different devices: rename cannot move a file from one file system to another, so the
  // new files have to be copied. Where both paths are on one device the test would prove nothing
  // and is skipped.
  if (::stat("/dev/shm", &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The comma operator creates the folder before the path for writeFile is formed.
  writeFile((fs::create_directories(shm / "top"), shm / "top" / "kestrum-cli"), "new program");
  // An unusual mode, so that a copy made with default permissions is noticed.
  fs::permissions(shm / "top" / "kestrum-cli", fs::perms::owner_all | fs::perms::group_read);
  fs::create_symlink("kestrum-cli", shm / "top" / "kestrum");
  writeFile(dir / "kestrum-cli", "old program");
  ks::replaceFolderContents(shm / "top", dir.path(), dir / "list.json");
  // The source goes before the checks, so the installed files and the link must stand on their
  // own.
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
  // Together with the folder and the files written next, these give one candidate for each rule;
  // only kestrum-cli.old-4242 meets them all: listed, a regular file, digits at the end, another
  // process's number, and directly in the install folder.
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
  // notes.old-2023 has the right form but is not listed, so it may be the user's own file.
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
  // Neither the folder nor the list exists, and the call must return without throwing.
  ks::removeUpdateLeftovers(dir / "none", dir / "list.json");
  // A list that cannot be parsed counts as empty, so a file with a fitting name is kept: nothing
  // shows that an update put it there.
  writeFile(dir / "list.json", "{not json");
  writeFile(dir / "a.old-1", "x");
  ks::removeUpdateLeftovers(dir.path(), dir / "list.json");
  EXPECT_TRUE(fs::exists(dir / "a.old-1"));
}

}  // namespace
