// The page frame: title, meta line, sharing note, machine id, style elements, and renders that
// never share state.
#include <gtest/gtest.h>

#include <thread>

#include "core/json/utf8.h"
#include "report/html_parts.h"
#include "report/page.h"
#include "report/sections.h"
#include "report/report_test_util.h"

namespace {

using ks::Json;
using ks::report::UploadState;

// Compares page text with exact expected strings: tables of small inline records go through the
// title, meta line, sharing note and machine id helpers, and fixture records go through renderHtml
// for whole pages. Each loop attaches its input to the failure message, so a broken row can be
// told apart. The last test renders two fixtures on several threads against pages made beforehand
// on one thread, then checks that a render that threw does not change the next one.
TEST(ReportPage, Title) {
  struct Case {
    const char* record;
    const char* title;
  } cases[] = {
      {R"({"scores": {"kestrum": {"tops": 12.345}}})", "Kestrum 12.3 TOPS"},
      // python3 -c "print('%.1f' % 1.25)"  -> 1.2 (half to even on the binary value)
      {R"({"scores": {"kestrum": {"tops": 1.25}}})", "Kestrum 1.2 TOPS"},
      {R"({"scores": {"kestrum": {"tops": 7}}})", "Kestrum 7.0 TOPS"},
      // A figure that did not happen reads as the dash, never "nan" or "inf".
      {R"({"scores": {"kestrum": {"tops": NaN}}})", "Kestrum \u2014 TOPS"},
      {R"({"scores": {"kestrum": {"tops": -Infinity}}})", "Kestrum \u2014 TOPS"},
      {R"({"scores": {"kestrum": {}}})", "Kestrum results"},
      {R"({"scores": {}})", "Kestrum results"},
      {R"({"scores": "nonsense"})", "Kestrum results"},
      {R"({})", "Kestrum results"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::report::pageTitle(Json::parse(c.record)), c.title) << c.record;
  // A figure of the wrong type is an error, unlike a missing one: the string "12" throws, while an
  // empty kestrum object falls back to the plain title.
  EXPECT_THROW(ks::report::pageTitle(Json::parse(R"({"scores": {"kestrum": {"tops": "12"}}})")), ks::report::RenderError);
}

// A "\ud800" escape decodes to a lone surrogate; a record file may hold stray bytes too. The page
// stays UTF-8: each becomes U+FFFD.
TEST(ReportPage, TextThatIsNotUtf8BecomesTheReplacementCharacter) {
  Json record = kst::reportFixture("units.json");
  // The raw string hands the backslash to the JSON parser. Written as a C++ escape, a surrogate
  // code point would not compile.
  record["system"]["cpu"] = Json::parse(R"("Ryzen \ud800 9")");
  // These bytes bypass the parser: 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence
  // that never gets its second byte.
  record["system"]["os"] = std::string("Linux \xFF\xC3");
  const std::string page = ks::report::renderHtml(record);
  // The loop header has no step; i moves by the length of each valid sequence. A length of 0 must
  // end the test, or the loop would stay on the same byte.
  for (size_t i = 0; i < page.size();) {
    const size_t n = ks::utf8::validLength(page, i);
    ASSERT_NE(n, 0u) << "byte " << i << ": " << page.substr(i > 40 ? i - 40 : 0, 80);
    i += n;
  }
  EXPECT_TRUE(kst::contains(page, "Ryzen \xEF\xBF\xBD 9"));
  // One replacement per bad byte, so the two stray bytes give two characters.
  EXPECT_TRUE(kst::contains(page, "Linux \xEF\xBF\xBD\xEF\xBF\xBD"));
}

// Empty parts drop out with their separator. The time is the first 16 characters of created with
// each T turned into a space, so seconds and UTC offset vanish without conversion, and "2026T12T"
// reads "2026 12 ". An empty cpu gives way to device_model. A missing os is left out, but an
// explicit null prints None, as does a missing score_version.
TEST(ReportPage, MetaLine) {
  struct Case {
    const char* record;
    const char* meta;
  } cases[] = {
      {R"({"system": {"cpu": "Ryzen", "os": "Linux", "os_version": "6.1"}, "created": "2026-12-20T14:03:27.5+01:00",
           "score_version": "3.3"})",
       "Ryzen &middot; Linux 6.1 &middot; 2026-12-20 14:03 &middot; score v3.3"},
      {R"({"system": {"cpu": "", "os": "Linux"}, "created": "2026T12T", "score_version": "3.3"})",
       "Linux &middot; 2026 12  &middot; score v3.3"},
      {R"({"system": {"cpu": "", "device_model": "Board <x>", "os_version": "6.1"}, "score_version": 3})",
       "Board &lt;x&gt; &middot; 6.1 &middot; score v3"},
      {R"({"system": {}, "created": null})", "score vNone"},
      {R"({"system": {"os": null}})", "None &middot; score vNone"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::report::metaLine(Json::parse(c.record)), c.meta) << c.record;
}

// The cases fix an order of precedence: sharing off hides both a reason and an upload state, and a
// reason replaces the sentence with the machine ID. A sent upload shows a code only if its digits
// suffice: from the 16 digits 0123456789abcdef the first 12 become 0123-4567-89AB, while 11 digits
// leave just the word sent.
TEST(ReportPage, SharingNoteSaysWhereThisRunGoes) {
  const Json record = Json::parse(R"({"machine_id": "0123456789abcdef0123456789abcdef"})");
  const std::string off = "Turn it off in the app's Kestrum menu or with <code>kestrum-cli share off</code>.";
  const std::string on = "<br>Results sharing is on: this run goes to the Kestrum results database under machine ID "
                         "01234567-89ab. " + off;
  const std::string kept = "<br>Results sharing is on, but this run stays on this computer (quick run). " + off;
  struct Case {
    bool share;
    std::optional<std::string> notQueued;
    std::optional<UploadState> upload;
    std::string note;
  } cases[] = {
      {false, std::nullopt, UploadState{"sent", "0123456789abcdef"}, "<br>Results sharing is off."},
      {false, "sharing off", std::nullopt, "<br>Results sharing is off."},
      {true, std::nullopt, std::nullopt, on},
      {true, "quick run", std::nullopt, kept},
      {true, "terms not accepted", std::nullopt,
       "<br>Results sharing is on, but this run stays on this computer (terms not accepted). " + off},
      {true, "<odd & reason>", std::nullopt,
       "<br>Results sharing is on, but this run stays on this computer (&lt;odd &amp; reason&gt;). " + off},
      {true, std::nullopt, UploadState{"queued", std::nullopt}, on + "<br>Upload: queued"},
      {true, std::nullopt, UploadState{"rejected", std::nullopt}, on + "<br>Upload: rejected"},
      {true, std::nullopt, UploadState{"sent", "0123456789abcdef"},
       on + "<br>Upload: sent &middot; verification code <b>0123-4567-89AB</b> (<a href='" +
           ks::verifyPageBase() + "0123-4567-89AB'>public result</a>)"},
      {true, std::nullopt, UploadState{"sent", "0123456789a"}, on + "<br>Upload: sent"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case keep an optional set by one row from leaking into the next.
    ks::report::RenderOptions options;
    options.shareResults = c.share;
    options.notQueuedBecause = c.notQueued;
    options.upload = c.upload;
    EXPECT_EQ(ks::report::_sharingNote(record, options), c.note) << c.notQueued.value_or("queued");
  }
  // Default options count as sharing on, and a record without a machine_id loses only the words
  // that name it.
  EXPECT_EQ(ks::report::_sharingNote(Json::object(), {}),
            "<br>Results sharing is on: this run goes to the Kestrum results database. " + off);
}

// Eight characters, a hyphen, then up to four more. The hyphen stays even when nothing follows it,
// and an empty or non-string id shows the dash.
TEST(ReportPage, ShortMachineId) {
  struct Case {
    Json id;
    const char* shown;
  } cases[] = {{"0123456789abcdef0123456789abcdef", "01234567-89ab"},
               {"0123456789", "01234567-89"},
               {"01234567", "01234567-"},
               {"abc", "abc-"},
               {"", "\xE2\x80\x94"},
               {42, "\xE2\x80\x94"},
               {nullptr, "\xE2\x80\x94"}};
  for (const Case& c : cases) EXPECT_EQ(ks::report::shortMachineId(c.id), c.shown) << c.id.dump();
}

TEST(ReportPage, StyleElementsFollowTheRecord) {
  const std::string roles = ks::report::renderHtml(kst::reportFixture("roles.json"));
  const std::string units = ks::report::renderHtml(kst::reportFixture("units.json"));
  EXPECT_EQ(kst::count(roles, "<style>"), 1u);
  // Every record with device descriptions gets the iGPU colour, with or without an integrated GPU.
  EXPECT_EQ(kst::count(units, "<style>"), 2u);
  EXPECT_TRUE(kst::contains(units, "--r-igpu:#B8660F"));
  EXPECT_TRUE(kst::contains(roles, "<footer>Generated by Kestrum &middot; <a href='https://kestrum.app'>kestrum.app</a>"));
  EXPECT_TRUE(roles.starts_with("<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"));
  EXPECT_TRUE(roles.ends_with("</footer></main></body></html>"));
}

TEST(ReportPage, RendersOnManyThreadsAgreeWithOneAtATime) {
  const Json units = kst::reportFixture("units.json"), roles = kst::reportFixture("roles.json");
  const std::string wantUnits = ks::report::renderHtml(units), wantRoles = ks::report::renderHtml(roles);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The conditional picks one whole comparison: odd threads render units, even ones roles,
        // so both kinds of record are in flight together.
        if (t % 2 ? ks::report::renderHtml(units) != wantUnits : ks::report::renderHtml(roles) != wantRoles) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // A failed render leaves nothing behind: the next record without devices takes the role path.
  Json broken = units;
  broken["scores"]["kestrum"]["tops"] = "high";
  EXPECT_ANY_THROW(ks::report::renderHtml(broken));
  EXPECT_EQ(ks::report::renderHtml(roles), wantRoles);
}

}  // namespace
