/*
 * Checks how a replacement journal is read back from disk: as missing, unreadable, refused or
 * usable. Each test lays out a program folder in a temporary directory, puts a journal beside it
 * and passes both paths to readReplacementJournal, which returns a kind and, for the failures, an
 * exact fault text. The helpers swap and journal build documents of the right shape, so that the
 * refusal test turns on the paths in them alone.
 */
#include "core/update/replacement_journal.h"

#include <gtest/gtest.h>

#include "core/results/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::JournalRead;
using ks::test::writeFile;

// A program folder with a link out of it, a folder beside it, and the journal's place.
struct Folders {
  Folders() {
    fs::create_directories(program());
    fs::create_directories(dir / "outside");
    // The target is relative to the folder that holds the link, so install/escape leads to the
    // outside folder next to install. A path such as install/escape/victim therefore starts with
    // the program folder as text and still lies elsewhere.
    fs::create_directory_symlink("../outside", program() / "escape");
  }
  fs::path program() const { return dir / "install"; }
  fs::path journal() const { return dir / "update_replacement.json"; }
  // The parts are joined without being normalised, so in("../outside/victim") keeps its dots and a
  // fault text can be expected to quote them as written.
  std::string in(const std::string& rel) const { return (program() / rel).string(); }
  ks::test::TempDir dir;
};

Json swap(const std::string& dest, const std::string& staged, const Json& aside = nullptr) {
  return Json::object({{"dest", dest}, {"staged", staged}, {"aside", aside}});
}

Json journal(const std::string& state, Json swaps, Json folders = Json::array()) {
  return Json::object({{"state", state}, {"swaps", std::move(swaps)}, {"folders", std::move(folders)}});
}

TEST(ReplacementJournal, WhatAReplacementWritesReadsBack) {
  Folders f;
  // Both swaps carry the same number after .new- and .old-, as the reader demands, and the second
  // has no aside, so the optional field is covered both filled and empty.
  ks::ReplacementJournal j{"swapping",
                           {{{}, f.in("kestrum-cli"), f.in("kestrum-cli.new-42"), f.in("kestrum-cli.old-42")},
                            {{}, f.in("lib/libx.so"), f.in("lib/libx.so.new-42"), {}}},
                           {f.in("lib")}};
  writeFile(f.journal(), j.toJson().dump());
  const JournalRead read = ks::readReplacementJournal(f.journal(), f.program());
  ASSERT_EQ(read.kind, JournalRead::Kind::usable) << read.fault;
  EXPECT_EQ(read.journal.toJson(), j.toJson());
  EXPECT_EQ(ks::readReplacementJournal(f.dir / "none.json", f.program()).kind, JournalRead::Kind::missing);
}

TEST(ReplacementJournal, FilesThatCannotBeReadSayWhy) {
  struct Case {
    const char* what;
    std::string text;
    std::string fault;
  };
  // Faults of syntax carry a position counted two ways: in the truncated text the last opening
  // quote has 22 characters before it, so it is char 22 from zero and column 23 from one. The \x7f
  // literal is split from ELF because E is a hex digit and would be taken into the escape.
  const Case cases[] = {
      {"emptied", "", "it is empty"},
      {"blanks only", " \n", "it is empty"},
      // python3 -c 'import json; json.loads("{\"state\": \"swapping\", \"swa")'
      {"truncated", R"({"state": "swapping", "swa)", "Unterminated string starting at: line 1 column 23 (char 22)"},
      {"garbage", "\x7f" "ELF", "Expecting value: line 1 column 1 (char 0)"},
      {"not an object", "[]", "expected dict, got list"},
      {"no swaps", R"({"state": "staging", "folders": []})", "missing key \"swaps\""},
      {"another state", R"({"state": "done", "swaps": [], "folders": []})",
       "\"state\" is \"done\", not staging, swapping or undoing"},
      {"a number for a path", R"({"state": "undoing", "swaps": [{"dest": 7, "staged": "x"}], "folders": []})",
       "expected str, got int"},
  };
  for (const auto& c : cases) {
    Folders f;
    writeFile(f.journal(), c.text);
    const JournalRead read = ks::readReplacementJournal(f.journal(), f.program());
    EXPECT_EQ(read.kind, JournalRead::Kind::unreadable) << c.what;
    EXPECT_EQ(read.fault, c.fault) << c.what;
  }
  Folders f;
  // A folder at the journal's path must come out as unreadable, with the system's error text, and
  // not as missing.
  fs::create_directories(f.journal());
  const JournalRead folder = ks::readReplacementJournal(f.journal(), f.program());
  EXPECT_EQ(folder.kind, JournalRead::Kind::unreadable);
  EXPECT_EQ(folder.fault, "Is a directory");
}

TEST(ReplacementJournal, PathsAReplacementOfTheProgramFolderNeverWritesAreRefused) {
  Folders f;
  // Nothing named victim is created, so a refusal cannot depend on the file being there.
  const std::string out = (f.dir / "outside" / "victim").string();
  const std::string beside = " beside " + f.in("a") + ", a name no update gives";
  struct Case {
    const char* what;
    Json journal;
    std::string fault;
  };
  // The first four rows name the copy as an update would, destination plus .new-42, which leaves
  // the destination's place as the fault. In later rows the number ties the names together:
  // a.old-43 fails beside a.new-42, and b.new-43, well formed by itself, fails because the swap
  // before it used 42.
  const Case cases[] = {
      {"a destination elsewhere", journal("undoing", Json::array({swap(out, out + ".new-42")})),
       "it names " + out + ", outside the program folder " + f.program().string()},
      {"a destination through ..", journal("undoing", Json::array({swap(f.in("../outside/victim"), f.in("../outside/victim.new-42"))})),
       "it names " + f.in("../outside/victim") + ", outside the program folder " + f.program().string()},
      {"a destination through a link", journal("undoing", Json::array({swap(f.in("escape/victim"), f.in("escape/victim.new-42"))})),
       "it names " + f.in("escape/victim") + ", outside the program folder " + f.program().string()},
      {"a relative destination", journal("undoing", Json::array({swap("a", "a.new-42")})),
       "it names a, outside the program folder " + f.program().string()},
      {"the program folder itself", journal("undoing", Json::array({swap(f.program().string(), f.in(".new-42"))})),
       "it names " + f.program().string() + ", outside the program folder " + f.program().string()},
      {"a copy elsewhere", journal("undoing", Json::array({swap(f.in("a"), out)})), "it names " + out + beside},
      {"a copy of another name", journal("swapping", Json::array({swap(f.in("a"), f.in("b.new-42"))})),
       "it names " + f.in("b.new-42") + beside},
      {"an aside for a copy", journal("swapping", Json::array({swap(f.in("a"), f.in("a.old-42"))})),
       "it names " + f.in("a.old-42") + beside},
      {"an aside elsewhere", journal("undoing", Json::array({swap(f.in("a"), f.in("a.new-42"), out)})),
       "it names " + out + beside},
      {"an aside of another pid", journal("undoing", Json::array({swap(f.in("a"), f.in("a.new-42"), f.in("a.old-43"))})),
       "it names " + f.in("a.old-43") + beside},
      {"copies of two pids",
       journal("swapping", Json::array({swap(f.in("a"), f.in("a.new-42")), swap(f.in("b"), f.in("b.new-43"))})),
       "it names " + f.in("b.new-43") + " beside " + f.in("b") + ", a name no update gives"},
      {"a folder elsewhere", journal("undoing", Json::array(), Json::array({(f.dir / "outside").string()})),
       "it names " + (f.dir / "outside").string() + ", outside the program folder " + f.program().string()},
  };
  for (const auto& c : cases) {
    writeFile(f.journal(), c.journal.dump());
    const JournalRead read = ks::readReplacementJournal(f.journal(), f.program());
    EXPECT_EQ(read.kind, JournalRead::Kind::refused) << c.what;
    EXPECT_EQ(read.fault, c.fault) << c.what;
  }
}

}  // namespace
