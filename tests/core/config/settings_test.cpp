/*
 * Checks how user settings are loaded, changed and written, how acceptance of the terms is
 * recorded, and how the legal texts are joined. Loading lays the stored values over the defaults
 * and leaves the file alone; changing a setting writes the complete set back, moving a damaged
 * file aside first. The tests use temporary folders and compare the files byte for byte with text
 * in the layout of Python's json module. Acceptance is itself a setting, so it goes through the
 * same file.
 */
#include "core/config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <vector>

#include "core/config/legal_texts.h"
#include "core/json/py_json.h"
#include "tests/core/results/temp_dir.h"

namespace fs = std::filesystem;
using ks::Json;
using ks::JsonObject;
using ks::test::readFile;
using ks::test::TempDir;
using ks::test::writeFile;

namespace {

// python3 -c "import json; print(repr(json.dumps({'share_results': True, 'terms_accepted': '2026-11-04',
//   'quick': False, 'extras': False, 'auto_update': True, 'open_report': True, 'all_variants': False,
//   'notice_seen_trt-rtx': False}, indent=1)))"
const char* kAcceptedFile =
    "{\n \"share_results\": true,\n \"terms_accepted\": \"2026-11-04\",\n \"quick\": false,\n \"extras\": "
    "false,\n \"auto_update\": true,\n \"open_report\": true,\n \"all_variants\": false,\n "
    "\"notice_seen_trt-rtx\": false\n}";
// The same with 'share_results': False.
const char* kAcceptedSharingOffFile =
    "{\n \"share_results\": false,\n \"terms_accepted\": \"2026-11-04\",\n \"quick\": false,\n \"extras\": "
    "false,\n \"auto_update\": true,\n \"open_report\": true,\n \"all_variants\": false,\n "
    "\"notice_seen_trt-rtx\": false\n}";

// File names only, in sorted order. The malformed-file test relies on that order to find the file
// set aside.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(Settings, AcceptTermsOnAFreshFolderWritesPythonText) {
  TempDir root;
  // Neither of the two nested folders exists yet, so accepting the terms has to create both.
  const fs::path data = root / "nested" / "kestrum";
  EXPECT_FALSE(ks::ensureAccepted(data));
  ks::acceptTerms(data);
  EXPECT_EQ(readFile(data / "settings.json"), kAcceptedFile);
  EXPECT_TRUE(ks::ensureAccepted(data));
  // The exact set also shows that writing leaves no temporary file behind.
  EXPECT_EQ(names(data), (std::set<std::string>{"settings.json"}));
}

TEST(Settings, AcceptTermsKeepsSharingOffWhenTheUserTurnedItOff) {
  TempDir data;
  // Stores an explicit false before the terms are accepted. Acceptance must keep that choice while
  // it fills in the rest.
  ks::setSetting("share_results", false, data.path());
  ks::acceptTerms(data.path());
  EXPECT_EQ(readFile(data / "settings.json"), kAcceptedSharingOffFile);
  // Any other stored value is not a choice to stay off.
  TempDir other;
  // A null is not an explicit false, so acceptance turns sharing on and the file equals the one
  // from a fresh folder.
  writeFile(other / "settings.json", R"({"share_results": null})");
  ks::acceptTerms(other.path());
  EXPECT_EQ(readFile(other / "settings.json"), kAcceptedFile);
}

TEST(Settings, LoadOverlaysKnownKeysOnTheDefaults) {
  struct Case {
    const char* file;  // nullptr: no file
    const char* expected;
  };
  // One line with ", " and ": " as separators, which is how pyJsonDumps writes without an indent.
  const char* defaults =
      R"({"share_results": true, "terms_accepted": null, "quick": false, "extras": false, "auto_update": true,)"
      R"( "open_report": true, "all_variants": false, "notice_seen_trt-rtx": false})";
  // A missing file, a wrong top-level type, broken JSON and bytes that are not UTF-8 all fall back
  // to the defaults. Stored values are not checked for type: "yes" stays a text and null replaces
  // the default true. The unknown "color" is dropped.
  const Case cases[] = {
      {nullptr, defaults},
      {"[]", defaults},
      {"{not json", defaults},
      {"", defaults},
      {"\xff\xfe", defaults},
      {R"({"quick": "yes", "color": 1})",
       R"({"share_results": true, "terms_accepted": null, "quick": "yes", "extras": false, "auto_update": true,)"
       R"( "open_report": true, "all_variants": false, "notice_seen_trt-rtx": false})"},
      {R"({"notice_seen_trt-rtx": true, "auto_update": null, "share_results": false})",
       R"({"share_results": false, "terms_accepted": null, "quick": false, "extras": false, "auto_update": null,)"
       R"( "open_report": true, "all_variants": false, "notice_seen_trt-rtx": true})"},
  };
  for (const Case& c : cases) {
    TempDir data;
    if (c.file) writeFile(data / "settings.json", c.file);
    EXPECT_EQ(ks::pyJsonDumps(Json(ks::loadSettings(data.path()))), c.expected) << (c.file ? c.file : "none");
  }
  TempDir data;
  // With no file present a known key still has its default, while an unknown key gives no value at
  // all rather than false.
  EXPECT_EQ(ks::getSetting("open_report", data.path()), Json(true));
  EXPECT_EQ(ks::getSetting("color", data.path()), std::nullopt);
}

TEST(Settings, SetSettingWritesAllKeysInOrder) {
  TempDir data;
  // The stored keys are out of order and include an unknown one. After the write they follow the
  // order of the defaults, "color" is gone, and open_report keeps its false.
  writeFile(data / "settings.json", R"({"open_report": false, "color": "red", "terms_accepted": "2026-11-04"})");
  JsonObject got = ks::setSetting("quick", true, data.path());
  // python3 -c "import json; print(json.dumps({'share_results': True, 'terms_accepted': '2026-11-04',
  //   'quick': True, 'extras': False, 'auto_update': True, 'open_report': False, 'all_variants': False,
  //   'notice_seen_trt-rtx': False}, indent=1))"
  const char* expected =
      "{\n \"share_results\": true,\n \"terms_accepted\": \"2026-11-04\",\n \"quick\": true,\n \"extras\": "
      "false,\n \"auto_update\": true,\n \"open_report\": false,\n \"all_variants\": false,\n "
      "\"notice_seen_trt-rtx\": false\n}";
  EXPECT_EQ(readFile(data / "settings.json"), expected);
  // The returned object must match what was written, so a caller can use it without loading again.
  EXPECT_EQ(ks::pyJsonDumps(Json(got), 1), expected);
}

TEST(Settings, UnknownKeyFailsAndWritesNothing) {
  TempDir root;
  // This folder does not exist, so its absence at the end shows that the key is checked before
  // anything is created.
  const fs::path data = root / "kestrum";
  try {
    ks::setSetting("theme", "dark", data);
    // FAIL leaves the test at once; without it, a call that did not throw would pass unnoticed.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "unknown setting: theme");
  }
  EXPECT_FALSE(fs::exists(data));
}

TEST(Settings, MalformedFileIsKeptUntilASettingChanges) {
  TempDir data;
  // The doubled comma makes the whole file invalid, so even its readable "quick": true must not be
  // used.
  const std::string broken = "{\"quick\": true,,}";
  writeFile(data / "settings.json", broken);
  EXPECT_FALSE(ks::ensureAccepted(data.path()));
  EXPECT_EQ(ks::getSetting("quick", data.path()), Json(false));
  // Reading twice has left the damaged text in place. Only the write that follows may move it.
  EXPECT_EQ(readFile(data / "settings.json"), broken);

  ks::acceptTerms(data.path());
  EXPECT_EQ(readFile(data / "settings.json"), kAcceptedFile);
  const std::set<std::string> files = names(data.path());
  // Exactly the new settings file and the one set aside. The assert also makes it valid to take
  // the last element below.
  ASSERT_EQ(files.size(), 2u);
  // "settings.json" is a prefix of the longer name and sorts before it, so the last element is the
  // file set aside.
  const std::string aside = *files.rbegin();
  EXPECT_TRUE(std::regex_match(aside, std::regex(R"(settings\.json\.bad-\d{8}-\d{6})"))) << aside;
  EXPECT_EQ(readFile(data / aside), broken);
}

// Each damaged file is kept under a name of its own: within one second the later ones get "-1", "-2".
TEST(Settings, EveryDamagedFileIsKeptBesideTheEarlierOnes) {
  TempDir data;
  // "[1, 2]" is valid JSON but not an object, and counts as damaged like the other two.
  const std::vector<std::string> damaged = {"{\"quick\": true,,}", "[1, 2]", "not json"};
  for (const std::string& text : damaged) {
    // Overwrites the good file left by the previous round, so each setSetting call finds a newly
    // damaged one. The rounds usually fall within the same second, which makes the names collide.
    writeFile(data / "settings.json", text);
    ks::setSetting("quick", true, data.path());
  }
  // Contents are compared instead of names, because the names depend on the clock. Both lists are
  // sorted since the order of the names need not follow the order of writing.
  std::vector<std::string> kept;
  for (const std::string& name : names(data.path()))
    if (name != "settings.json") kept.push_back(readFile(data / name));
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected = damaged;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(ks::getSetting("quick", data.path()), Json(true));
}

TEST(Settings, WriteFailureNamesThePathAndChangesNothing) {
  TempDir root;
  // A plain file in place of the folder makes the write fail for any user, whereas removed
  // permissions would not stop root.
  writeFile(root / "kestrum", "a file where the data folder should be");
  try {
    ks::setSetting("quick", true, root / "kestrum");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    // Looks for the path only, because the rest of the message depends on the system.
    EXPECT_NE(std::string(e.what()).find((root / "kestrum").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(readFile(root / "kestrum"), "a file where the data folder should be");
}

TEST(Settings, TermsAcceptance) {
  struct Case {
    Json value;
    bool accepted;
  };
  // Only the text of the current version counts. An older version, null, true and the same digits
  // as a number are all refused, so acceptance lapses when the version changes.
  const Case cases[] = {{Json("2026-11-04"), true}, {Json("2025-06-01"), false}, {Json(nullptr), false},
                        {Json(true), false},        {Json(20261104), false}};
  for (const Case& c : cases) {
    JsonObject s = ks::defaultSettings();
    s.set("terms_accepted", c.value);
    EXPECT_EQ(ks::termsAccepted(s), c.accepted) << c.value.dump();
  }
}

TEST(LegalTexts, HeaderBothDocumentsAndOneFinalLineFeed) {
  const std::string text = ks::legalTexts();
  const std::string header = "Kestrum legal documents, version 2026-11-04\n\n";
  // Stops here if the header is wrong, before the comparison of the full text prints both
  // documents.
  ASSERT_EQ(text.compare(0, header.size(), header), 0);
  // Cuts trailing spaces and line feeds: for "abc\n\n" the last other character is at 2, so 3
  // characters remain. The expected text then does not depend on how the stored document ends.
  const std::string terms(ks::termsOfUseText().substr(0, ks::termsOfUseText().find_last_not_of(" \n") + 1));
  const std::string privacy(
      ks::privacyPolicyText().substr(0, ks::privacyPolicyText().find_last_not_of(" \n") + 1));
  // One blank line between the documents and a single line feed at the end, whatever white space
  // the sources end with.
  EXPECT_EQ(text, header + terms + "\n\n" + privacy + "\n");
  EXPECT_EQ(terms.rfind("Kestrum Terms of Use\n", 0), 0u);
  EXPECT_EQ(privacy.rfind("Kestrum Privacy Policy\n", 0), 0u);
}
