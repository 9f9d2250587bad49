// Document texts printed on a terminal: controls, bidirectional overrides and broken UTF-8 escaped,
// everything else as it stands.
#include <gtest/gtest.h>

#include "cli/console/terminal_text.h"

namespace {

using ks::Json;

TEST(TerminalText, EscapesWhatDrivesATerminal) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"RTX 4090 \xE2\x80\x94 \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x99\x82 \\x1b", "RTX 4090 \xE2\x80\x94 \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x99\x82 \\x1b"},
      {"\x1b[3A\r\x1b[2Kok", "\\x1b[3A\\r\\x1b[2Kok"},                       // cursor up, line rewritten
      {"\x1b]52;c;ZXZpbA==\x07", "\\x1b]52;c;ZXZpbA==\\x07"},                 // clipboard write, BEL
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"a\tb\nc\x7f", "a\\tb\\nc\\x7f"},
      {"\xC2\x9b" "31m \xC2\x85", "\\x9b31m \\x85"},                          // C1: CSI and NEL
      {"\xC2\x80\xC2\x9f\xC2\xA0", "\\x80\\x9f\xC2\xA0"},                   // C1's ends; no-break space stays
      {"INVALID\xE2\x80\xAE" "DILAV", "INVALID\\u202eDILAV"},                 // right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAC\xE2\x81\xA6\xE2\x81\xA9", "\\u202a\\u202c\\u2066\\u2069"},
      {"\xE2\x80\x8F\xE2\x80\xAF", "\xE2\x80\x8F\xE2\x80\xAF"},               // a mark and a narrow space stay
      {"x\xED\xA0\x80y", "x\xEF\xBF\xBDy"},                                   // a lone surrogate ("\ud800")
      {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::terminalText(c.text), c.shown) << c.shown;
}

TEST(TerminalText, EveryStringAndKeyOfADocument) {
  const Json doc = Json::parse(R"({"a\u001b": ["\u0007", 1.5, {"k": "\u202e"}], "n": null, "t": true})");
  EXPECT_EQ(ks::terminalDocument(doc),
            Json::parse(R"({"a\\x1b": ["\\x07", 1.5, {"k": "\\u202e"}], "n": null, "t": true})"));
}

}  // namespace
