// The update command and the after-command housekeeping of a prod-flavoured kestrum-cli copied
// into a temporary install folder, against the loopback update server on a free port of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

#include "cli/cli_process.h"
#include "cli/file_tree.h"
#include "core/components/store_lock.h"
#include "core/json/json.h"
#include "core/update/folder_replacement.h"
#include "core/update/replacement_journal.h"
#include "servers/update_service.h"
#include "servers/update_signer.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using kst::CliResult;

constexpr const char* kFeed = "updates/cli-linux-x86_64/appcast.xml";

using kst::snapshot;
using kst::writeText;

// The program in place: a hard link to the prod test build when the file system allows, else a copy.
void placeProgram(const fs::path& dest) {
  std::error_code ec;
  fs::create_hard_link(KS_PRODTEST_CLI, dest, ec);
  if (ec) fs::copy_file(KS_PRODTEST_CLI, dest);
}

class UpdateE2e : public ::testing::Test {
 protected:
  UpdateE2e() : dir_(kst::freshDir("update")), signer_(KS_PRODTEST_KEY) {
    fs::create_directories(install());
    placeProgram(program());
    writeText(install() / "notes.old-2023", "a user's own file");
    fs::create_directories(root());
  }
  ~UpdateE2e() override { fs::remove_all(dir_); }

  fs::path install() const { return dir_ / "install"; }
  fs::path program() const { return install() / "kestrum-cli"; }
  fs::path root() const { return dir_ / "root"; }
  fs::path data() const { return dir_ / "xdg" / "kestrum"; }

  CliResult run(const std::vector<std::string>& args, const std::string& exe = "") {
    std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir_ / "xdg").string()}};
    if (port_) env["KSTEST_LOOPBACK"] = "http://127.0.0.1:" + std::to_string(port_);
    return kst::runProgramAt(exe.empty() ? program().string() : exe, args, env);
  }
  void accept() { ASSERT_EQ(run({"accept"}).code, 0); }
  void pack(const fs::path& tree, const std::string& name);

  // A feed offering `version` at the package `name` on the server (`length` bytes, `signature`); the
  // server runs first, since the feed names its port. It reads the files at each request.
  void publishFeed(const std::string& items) {
    writeText(root() / kFeed, "<?xml version=\"1.0\"?><rss><channel>" + items + "</channel></rss>\n");
    writeText(root() / (std::string(kFeed) + ".sig"), signer_.sign(root() / kFeed) + "\n");
  }
  std::string item(const std::string& version, const std::string& name, int64_t length, const std::string& sig) {
    EXPECT_NE(port_, 0) << "serve() before the feed";
    return "<item><title>Kestrum " + version + "</title><enclosure url=\"http://127.0.0.1:" +
           std::to_string(port_) + "/pkg/" + name + "\" sparkle:shortVersionString=\"" + version +
           "\" length=\"" + std::to_string(length) + "\" sparkle:edSignature=\"" + sig + "\"/></item>";
  }
  std::unique_ptr<kstest::UpdateFeedServer> serve(const Json& script = Json::object()) {
    auto server = std::make_unique<kstest::UpdateFeedServer>(root(), 0, script, 60,
                                                             (data() / "update_check.txt").string());
    port_ = server->port();
    return server;
  }

  fs::path dir_;
  kstest::UpdateSigner signer_;
  int port_ = 0;  // of the server serve() started last
};

// Packs the folders below `tree` (each one a top folder of the archive) into root()/pkg/<name>.
void UpdateE2e::pack(const fs::path& tree, const std::string& name) {
  fs::create_directories(root() / "pkg");
  std::string tops;
  for (const auto& e : fs::directory_iterator(tree)) tops += " '" + e.path().filename().string() + "'";
  ASSERT_EQ(std::system(("tar -cf '" + (root() / "pkg" / name).string() + "' -C '" + tree.string() + "'" + tops).c_str()), 0);
}

TEST_F(UpdateE2e, UpdateInstallsAndTheNextCommandCleansUp) {
  accept();
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "kestrum-3.4.0");
  // A copy: tar refuses a file whose link count another test changes while it reads.
  fs::copy_file(KS_PRODTEST_CLI, tree / "kestrum-3.4.0" / "kestrum-cli");
  writeText(tree / "kestrum-3.4.0" / "README-3.4.0.txt", "new");
  pack(tree, "kestrum-3.4.0.tar");
  const fs::path package = root() / "pkg" / "kestrum-3.4.0.tar";
  const auto size = static_cast<int64_t>(fs::file_size(package));
  auto server = serve();
  publishFeed(item("3.4.0", "kestrum-3.4.0.tar", size, signer_.sign(package)));
  const CliResult r = run({"update", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Kestrum 3.4.0 is available: " + std::to_string((size + 999999) / 1000000) +
                       " MB.\n\nUpdated to 3.4.0. Run kestrum-cli again to use it.\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "README-3.4.0.txt");
  EXPECT_EQ(names[1], "kestrum-cli");
  EXPECT_TRUE(std::regex_match(names[2], std::regex(R"(kestrum-cli\.old-\d+)"))) << names[2];
  EXPECT_EQ(names[3], "notes.old-2023");
  EXPECT_FALSE(fs::exists(data() / "store" / "update"));

  EXPECT_EQ(run({"legal"}).code, 0);  // the new program's first command
  EXPECT_FALSE(fs::exists(install() / names[2]));
  EXPECT_TRUE(fs::exists(install() / "notes.old-2023"));
  EXPECT_TRUE(fs::exists(install() / "kestrum-cli"));
}

TEST_F(UpdateE2e, AFailedInstallLeavesTheInstallFolderAsItWas) {
  accept();
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the packed tree; empty: a garbage package
    int64_t lengthChange;  // INT64_MAX: that length itself
    bool badSignature;
    std::string expected;  // the start of standard error
    std::function<void(const fs::path& tree)> alsoInTree = {};
    const char* fixture = nullptr;  // the package instead of the packed tree
    std::string orExpected = "";
  };
  const std::string layout = "kestrum-cli: the update has an unexpected layout; nothing changed.\n";
  const auto fifo = [](const fs::path& tree) { ASSERT_EQ(::mkfifo((tree / "k" / "pipe").c_str(), 0600), 0); };
  const Case cases[] = {
      {"bad signature", {"k/kestrum-cli"}, 0, true,
       "kestrum-cli: the download failed its signature check; nothing changed.\n"},
      {"wrong length", {"k/kestrum-cli"}, -1, false, "kestrum-cli: k2.tar: the download has the wrong length ("},
      // A feed that gives more than the package holds: a few whole downloads, then the failure.
      {"one byte more", {"k/kestrum-cli"}, 1, false, "kestrum-cli: k3.tar: the download has the wrong length ("},
      {"no such length", {"k/kestrum-cli"}, INT64_MAX, false, "kestrum-cli: k4.tar: the download has the wrong length ("},
      {"two top folders", {"a/kestrum-cli", "b/kestrum-cli"}, 0, false, layout},
      {"garbage tar", {}, 0, false, "kestrum-cli: could not unpack the update: tar: "},
      {"replacement fails part-way", {"k/kestrum-cli", "k/notes.old-2023/x"}, 0, false,
       "kestrum-cli: could not replace the files in " + install().string() + ": "},
      // A FIFO would be opened for its content, and the update wait for a writer for ever.
      {"a FIFO", {"k/kestrum-cli"}, 0, false, layout, fifo},
      // tar makes the node only with the right to (root), and fails otherwise.
      {"a device node", {}, 0, false, layout, {}, "update/device_node.tar", "kestrum-cli: could not unpack the update: tar: "},
  };
  auto server = serve();
  int n = 0;
  for (const auto& c : cases) {
    // A package name of its own per case: a partial download of another name is never resumed.
    const std::string name = "k" + std::to_string(++n) + ".tar";
    const fs::path tree = dir_ / "tree";
    fs::remove_all(tree);
    for (const auto& f : c.files) writeText(tree / f, "new " + f);
    if (c.alsoInTree) c.alsoInTree(tree);
    if (c.fixture) {
      fs::create_directories(root() / "pkg");
      fs::copy_file(fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / c.fixture, root() / "pkg" / name,
                    fs::copy_options::overwrite_existing);
    } else if (c.files.empty()) {
      writeText(root() / "pkg" / name, std::string(4096, 'g'));
    } else {
      pack(tree, name);
    }
    const fs::path package = root() / "pkg" / name;
    const std::string sig = signer_.sign(c.badSignature ? program() : package);
    const auto size = static_cast<int64_t>(fs::file_size(package));
    publishFeed(item("3.4.0", name, c.lengthChange == INT64_MAX ? INT64_MAX : size + c.lengthChange, sig));
    const auto before = snapshot(install());
    const size_t asked = server->requests().size();
    const CliResult r = run({"update", "--yes"});
    EXPECT_EQ(r.code, 1) << c.what << ": " << r.err;
    size_t downloads = 0;
    const auto log = server->requests();
    for (size_t i = asked; i < log.size(); ++i) downloads += log[i].get("path").asString() == "/pkg/" + name;
    EXPECT_LE(downloads, 7u) << c.what;
    const bool either = r.err.rfind(c.expected, 0) == 0 || (!c.orExpected.empty() && r.err.rfind(c.orExpected, 0) == 0);
    EXPECT_TRUE(either) << c.what << ": " << r.err;
    EXPECT_EQ(snapshot(install()), before) << c.what;
  }
}

TEST_F(UpdateE2e, FeedsThatCannotBeReadChangeNothing) {
  accept();
  struct Case {
    const char* what;
    Json script;
    bool badSignature;
  };
  const std::string sig = std::string("/") + kFeed + ".sig";
  const Case cases[] = {
      {".sig missing", Json::object({{sig, 404}}), false},
      {".sig empty", Json::object({{sig, "big:0"}}), false},
      {"bad signature", Json::object(), true},
      {"feed over 4 MiB", Json::object({{std::string("/") + kFeed, "big:4194305"}}), false},
      {"feed answers 503", Json::object({{std::string("/") + kFeed, 503}}), false},
  };
  for (const auto& c : cases) {
    auto server = serve(c.script);
    publishFeed(item("3.4.0", "k.tar", 10, "c2ln"));
    if (c.badSignature) writeText(root() / (std::string(kFeed) + ".sig"), signer_.sign(program()) + "\n");
    const auto before = snapshot(install());
    const CliResult r = run({"update", "--yes"});
    EXPECT_EQ(r.code, 1) << c.what << r.err;
    EXPECT_EQ(r.err, "kestrum-cli: could not read the update feed.\n") << c.what;
    EXPECT_EQ(snapshot(install()), before) << c.what;
  }
}

TEST_F(UpdateE2e, NewestItemIsOfferedAndTheSameVersionIsCurrent) {
  accept();
  auto server = serve();
  publishFeed(item("3.4.0", "a.tar", 4'000'000, "c2ln") + item("3.5.0", "b.tar", 5'000'000, "c2ln") +
              item("3.5.0", "c.tar", 7'000'000, "c2ln"));
  CliResult r = run({"update"});  // standard input is not a terminal
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Kestrum 3.5.0 is available: 5 MB.\n");
  EXPECT_EQ(r.err, "kestrum-cli: run \"kestrum-cli update --yes\" to install it.\n");
  EXPECT_EQ(server->requests().size(), 2u);  // the feed and its signature; no download

  publishFeed(item("3.3.0", "a.tar", 10, "c2ln"));
  r = run({"update", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Kestrum 3.3.0 is current.\n");
  EXPECT_EQ(server->requests()[2].get("user_agent").asString(), "Kestrum-CLI/3.3.0");
}

TEST_F(UpdateE2e, DevBuildDoesNotUpdateItself) {
  const CliResult r = kst::runProgram({"--accept-terms", "update", "--yes"}, {{"KESTRUM_DATA", data().string()}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("kestrum-cli: updates are not available: this build does not update itself.\n"),
            std::string::npos) << r.err;
}

TEST_F(UpdateE2e, BusyStoreLockRefusesBeforeAskingTheFeed) {
  accept();
  auto server = serve();
  publishFeed(item("3.4.0", "k.tar", 10, "c2ln"));
  auto lock = ks::StoreLock::tryAcquire(data() / "store" / "lock");
  ASSERT_TRUE(lock);
  const CliResult r = run({"update", "--yes"});
  lock->release();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kestrum-cli: A benchmark or another download is using the Kestrum files. Try again when it finishes.\n");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateE2e, DailyNoticeAfterReadOnlyCommands) {
  accept();
  auto server = serve();
  publishFeed(item("3.4.0", "k.tar", 10, "c2ln"));
  CliResult r = run({"devices"});
  EXPECT_NE(r.err.find("Kestrum 3.4.0 is available: run \"kestrum-cli update\".\n"), std::string::npos) << r.err;
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].get("watched"), Json(true)) << "the stamp is written before the feed is asked";
  const std::string stamp = kst::readFile(data() / "update_check.txt");
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z)"))) << stamp;

  r = run({"workloads"});
  EXPECT_EQ(r.err.find("is available"), std::string::npos) << r.err;
  EXPECT_EQ(server->requests().size(), 2u) << "at most one check within 24 hours";

  writeText(data() / "update_check.txt", "2000-01-01T00:00:00.000Z");
  r = run({"legal"});  // not a read-only command: no check
  EXPECT_EQ(server->requests().size(), 2u);
  r = run({"show", "results/x.json"});  // an argument names JSON
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(r.err.find("is available"), std::string::npos);
}

TEST_F(UpdateE2e, NoNoticeWithoutTermsOrWithAutomaticUpdatesOff) {
  auto server = serve();
  publishFeed(item("3.4.0", "k.tar", 10, "c2ln"));
  CliResult r = run({"devices"});  // terms not accepted: refused, and no check either
  EXPECT_EQ(r.code, 2);
  accept();
  writeText(data() / "settings.json", Json::object({{"terms_accepted", "2026-11-04"}, {"auto_update", false}}).dump());
  r = run({"devices"});
  EXPECT_EQ(r.err.find("is available"), std::string::npos) << r.err;
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(fs::exists(data() / "update_check.txt"));

  r = kst::runProgram({"--accept-terms", "devices"}, {{"KESTRUM_DATA", data().string()}});  // a dev build
  EXPECT_EQ(r.err.find("is available"), std::string::npos);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateE2e, SilentFeedCostsTheNoticeAtMostItsTimeOut) {
  accept();
  auto server = serve(Json::object({{std::string("/") + kFeed, "hang"}}));
  publishFeed(item("3.4.0", "k.tar", 10, "c2ln"));
  const auto start = std::chrono::steady_clock::now();
  const CliResult r = run({"devices"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.err.find("is available"), std::string::npos);
  EXPECT_TRUE(fs::exists(data() / "update_check.txt")) << "a slow check counts too";
}

TEST_F(UpdateE2e, TheNextStartFinishesAReplacementThatWasKilled) {
  accept();
  writeText(install() / "README.txt", "old");
  const fs::path unpacked = dir_ / "unpacked" / "top";
  writeText(unpacked / "README.txt", "new");
  // A process replacing the folder is killed as it is about to rename the new file in.
  int steps = 0;
  {
    const fs::path probe = dir_ / "probe";
    writeText(probe / "install" / "README.txt", "old");
    ks::replaceFolderContents(unpacked, probe / "install", probe / "list.json", [&](int n) { steps = n; });
    fs::remove_all(probe);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ks::replaceFolderContents(unpacked, install(), data() / ks::kUpdateLeftoversFile, [steps](int n) {
      if (n == steps - 2) ::raise(SIGKILL);  // before the last rename: the leftovers list and the journal's end follow
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(data() / ks::kReplacementJournalFile));
  EXPECT_EQ(run({"legal"}).code, 0);
  // Finished before the clean-up, which then took the old file the killed process kept aside.
  EXPECT_EQ(snapshot(install()).at("README.txt"), "new");
  EXPECT_FALSE(fs::exists(data() / ks::kReplacementJournalFile));
  for (const auto& [name, content] : snapshot(install())) EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  EXPECT_FALSE(fs::exists(install() / ("README.txt.old-" + std::to_string(child))));
  EXPECT_TRUE(fs::exists(install() / "notes.old-2023"));
}

// The entries' names, for a message: the program's bytes are no use in one.
std::string names(const std::map<std::string, std::string>& tree) {
  std::string out;
  for (const auto& [name, value] : tree) out += name + " ";
  return out;
}

// How often `part` is in `text`.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Journals a killed replacement might have left, naming a file outside the program's folder: the
// next command would have deleted it, or moved it into the program's folder.
TEST_F(UpdateE2e, AJournalNamingAFileElsewhereIsRefusedByTheNextCommand) {
  const fs::path victim = dir_ / "elsewhere" / "victim.txt";
  const fs::path program = fs::canonical(install());
  struct Case {
    const char* what;
    ks::ReplacementJournal journal;
    std::string fault;
  };
  const Case cases[] = {
      {"undoing deletes it", {"undoing", {{{}, victim, victim.string() + ".new-9", {}}}, {}},
       ", outside the program folder " + program.string()},
      {"finishing moves it in", {"swapping", {{{}, program / "README.txt", victim, {}}}, {}},
       " beside " + (program / "README.txt").string() + ", a name no update gives"},
  };
  for (const auto& c : cases) {
    writeText(victim, "someone else's");
    const std::string journal = c.journal.toJson().dump();
    writeText(data() / ks::kReplacementJournalFile, journal);
    const auto before = snapshot(install());
    const CliResult r = run({"legal"});
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(kst::readFile(victim), "someone else's") << c.what;
    EXPECT_TRUE(snapshot(install()) == before) << c.what;
    EXPECT_EQ(kst::readFile(data() / ks::kReplacementJournalFile), journal) << c.what << ": kept";
    const std::string said = "kestrum-cli: the update journal " + (data() / ks::kReplacementJournalFile).string() +
                             " was not used: it names " + victim.string() + c.fault + ". Nothing was changed.";
    EXPECT_EQ(countOf(r.err, said), 1u) << c.what << ": " << r.err;
    EXPECT_EQ(countOf(r.err, "update journal"), 1u) << c.what << ": said once";
  }
}

// The journal lost after a kill between two renames: the next command keeps it, says so, and puts
// the old program back from what the killed process kept aside.
TEST_F(UpdateE2e, AJournalThatCannotBeReadAfterAKillMidSwapIsKeptAndTheOldProgramPutBack) {
  writeText(install() / "README.txt", "old readme");
  writeText(install() / "lib" / "libk.so", "old lib");
  const fs::path unpacked = dir_ / "unpacked" / "top";
  writeText(unpacked / "README.txt", "new readme");
  writeText(unpacked / "lib" / "libk.so", "new lib");
  const auto old = snapshot(install());
  // Killed at its first step once one file is new: the other is still old.
  const pid_t child = ::fork();
  if (child == 0) {
    ks::replaceFolderContents(unpacked, install(), data() / ks::kUpdateLeftoversFile, [this](int) {
      if (kst::readFile(install() / "README.txt") == "new readme") ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(kst::readFile(install() / "lib" / "libk.so"), "old lib");
  const fs::path journal = data() / ks::kReplacementJournalFile;
  const std::string text = kst::readFile(journal);
  writeText(journal, text.substr(0, text.size() / 2));
  const CliResult r = run({"legal"});
  EXPECT_EQ(r.code, 0);
  const auto now = snapshot(install());
  EXPECT_TRUE(now == old) << names(now);
  EXPECT_EQ(kst::readFile(journal), text.substr(0, text.size() / 2)) << "kept as it was";
  const std::string said = "kestrum-cli: the update journal " + journal.string() + " cannot be read (";
  EXPECT_EQ(countOf(r.err, said), 1u) << r.err;
  EXPECT_NE(r.err.find("its old files were put back from the copies the update kept aside. Check that Kestrum "
                       "runs, then delete the file to update again.\n"), std::string::npos) << r.err;
  EXPECT_EQ(countOf(r.err, "update journal"), 1u) << r.err;
}

TEST_F(UpdateE2e, WorkerNeverRunsTheHousekeeping) {
  accept();
  const fs::path leftover = install() / "kestrum-cli.old-1";
  writeText(leftover, "old program");
  writeText(data() / "update_leftovers.json", Json::array({leftover.string()}).dump());
  run({"worker"});
  EXPECT_TRUE(fs::exists(leftover));
  run({"legal"});
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(install() / "notes.old-2023"));
}

}  // namespace
