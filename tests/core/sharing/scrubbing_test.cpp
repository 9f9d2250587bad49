/*
 * Checks how a user's home folder and names are taken out of a JSON payload. scrubbersFor turns
 * the home path and the names into an ordered list of patterns, and scrubPayload applies them to
 * the strings in the document. The home path is replaced under ordinary keys too, but names only
 * where isFreeTextKey accepts the key or one above it. The order of the list counts, since a long
 * name must be handled before a shorter one inside it.
 */
#include "core/sharing/scrubbing.h"

#include <gtest/gtest.h>

namespace {

using ks::Json;

// Flattens each scrubber to text, so one vector comparison covers the order, the patterns and the
// replacements.
std::vector<std::string> patterns(const ks::Scrubbers& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.pattern() + " -> " + x.replacement());
  return out;
}

// Names are trimmed, and a dotted host name adds its first part as a further name. With "box"
// before "box.local", the text "box.local" would become "<redacted>.local".
TEST(ScrubbersFor, HomeFirstThenNamesLongestFirst) {
  EXPECT_EQ(patterns(ks::scrubbersFor("/home/alice", {" alice ", "box.local"})),
            (std::vector<std::string>{"\\/home\\/alice -> ~", "(?<![\\w-])box\\.local(?![\\w-]) -> <redacted>",
                                      "(?<![\\w-])alice(?![\\w-]) -> <redacted>",
                                      "(?<![\\w-])box(?![\\w-]) -> <redacted>"}));
  // No usable home, and names under 3 characters, give no scrubber.
  for (const char* home : {"/", "~", "/ab"}) EXPECT_EQ(patterns(ks::scrubbersFor(home, {"al", ""})), std::vector<std::string>{}) << home;
  EXPECT_EQ(ks::scrubbersFor(std::nullopt, {"xy.local"}).size(), 1u);  // "xy" is too short
}

// The first two rows use the same text under different keys: the path is cut to its file name in
// both, while the bare name goes only under "error". Letters, digits, underscores and hyphens next
// to a name block the match, so "al-ice2" stays and "(al-ice)" does not.
TEST(ScrubPayload, HomeAndUserNameCases) {
  const ks::Scrubbers s = ks::scrubbersFor("/home/alice", {"alice", "al-ice"});
  struct Case {
    const char* key;
    const char* in;
    const char* out;
  } cases[] = {
      {"error", "cannot open /home/alice/packs/x.onnx: denied (alice)", "cannot open x.onnx: denied (<redacted>)"},
      {"name", "cannot open /home/alice/packs/x.onnx: denied (alice)", "cannot open x.onnx: denied (alice)"},
      {"error", "in /HOME/Alice and ALICE", "in ~ and <redacted>"},  // both ignore case
      {"load_error", "xal-ice al-ice2 alice_x (al-ice) AL-ICE:", "xal-ice al-ice2 alice_x (<redacted>) <redacted>:"},
      {"reason", "https://host/alice/a.bin and packs/x.onnx", "https://host/<redacted>/a.bin and packs/x.onnx"},
      {"why", "C:\\Users\\alice\\m.onnx", "m.onnx"},
      {"title", "/home/alicebob/f.txt", "~bob/f.txt"},  // the home matches anywhere, as a literal
  };
  for (const auto& c : cases) {
    Json in = Json::object({{c.key, c.in}});
    EXPECT_EQ(ks::scrubPayload(in, s).at(c.key).dump(), Json(c.out).dump()) << c.key << ": " << c.in;
  }
}

// "x" is no free-text key itself but inherits that from the key above it. The member called
// "alice" keeps both its name and its value, because keys are not rewritten and this one is not
// free text.
TEST(ScrubPayload, FreeTextFlagReachesEverythingBelowAndKeysStay) {
  const ks::Scrubbers s = ks::scrubbersFor("/home/alice", {"alice"});
  Json in = Json::parse(R"({"not_comparable_because": ["alice ran it", {"x": "alice"}], "alice": "alice",
                            "n": 3, "list": ["alice", null]})");
  EXPECT_EQ(ks::scrubPayload(in, s),
            Json::parse(R"({"not_comparable_because": ["<redacted> ran it", {"x": "<redacted>"}], "alice": "alice",
                            "n": 3, "list": ["alice", null]})"));
}

// Apart from the fixed names only the ending "_error" counts, so "load_error" and even "_error"
// pass while "errors" and "error_text" do not.
TEST(IsFreeTextKey, NamesAndErrorSuffix) {
  for (const char* k : {"error", "reason", "why", "not_comparable_because", "load_error", "_error"}) {
    EXPECT_TRUE(ks::isFreeTextKey(k)) << k;
  }
  for (const char* k : {"errors", "error_text", "name", "reasons"}) EXPECT_FALSE(ks::isFreeTextKey(k)) << k;
}

}  // namespace
