/*
 * Checks the Json value type from text to tree and back. Json::parse builds the tree, the tests
 * look at its kinds, values and key order, and dump, dumpUtf8 and pyJsonDumps write it out again,
 * so the differences between the writers show. Failures are told apart by type: JsonParseError
 * carries a message and a position, JsonEncodeError names the offending byte, and JsonTypeError
 * names the kinds. The locale test changes state of the whole process, so it puts that back before
 * it checks its results.
 */
#include "core/json/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <stdlib.h>

#include "core/json/py_json.h"
#include "tests/core/json/text_fixture.h"

using ks::Json;
using ks::JsonParseError;

TEST(JsonValue, ParsesAndKeepsOrderAndKinds) {
  Json j = Json::parse(R"({"b": 1, "a": [2.0, null, true], "c": "\u00e9"})");
  EXPECT_EQ(j.asObject().keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(j.at("b").isInt());
  EXPECT_TRUE(j.at("a")[0].isDouble());
  // 2.0 keeps its fraction when written, so it reads back as a double and not as an int. This
  // writer leaves é as two raw UTF-8 bytes, while pyJsonDumps escapes it and adds spaces.
  EXPECT_EQ(j.dump(), "{\"b\":1,\"a\":[2.0,null,true],\"c\":\"\xc3\xa9\"}");
  EXPECT_EQ(ks::pyJsonDumps(j), "{\"b\": 1, \"a\": [2.0, null, true], \"c\": \"\\u00e9\"}");
}

TEST(JsonValue, Numbers) {
  Json j = Json::parse("[-0, -0.0, 1E5, 1e400, -1e400, 1e-400, 9223372036854775807, -9223372036854775808,"
                       " 9223372036854775808, 123456789012345678901234567890, 0.1e1, NaN, -Infinity]");
  // Without a fraction or exponent -0 is an integer and loses its sign; -0.0 is a double and keeps
  // it.
  EXPECT_TRUE(j[0].isInt());
  EXPECT_EQ(j[0].asInt(), 0);
  EXPECT_TRUE(j[1].isDouble());
  // -0.0 == 0.0 holds, so a plain comparison would not notice a lost sign.
  EXPECT_TRUE(std::signbit(j[1].asDouble()));
  EXPECT_EQ(j[2], Json(100000.0));
  // 1e400 is beyond the range of a double and becomes infinity; 1e-400 below falls to zero.
  // Neither is a parse error.
  EXPECT_EQ(j[3], Json(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(j[4], Json(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(j[5], Json(0.0));
  EXPECT_EQ(j[6], Json(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(j[7], Json(std::numeric_limits<int64_t>::min()));
  // Integers beyond 64 bits are kept as the nearest double.
  EXPECT_EQ(j[8], Json(9223372036854775808.0));
  EXPECT_EQ(j[9], Json(1.2345678901234568e+29));
  EXPECT_EQ(j[10], Json(1.0));
  // NaN is unequal to itself, so EXPECT_EQ could not be used here.
  EXPECT_TRUE(std::isnan(j[11].asDouble()));
  EXPECT_EQ(j[12], Json(-std::numeric_limits<double>::infinity()));
}

TEST(JsonValue, NumbersIgnoreTheLocale) {
  // A desktop program adopts the user's locale; "0.5" must still read as one half there. Machines often
  // carry no locale but C, so build a decimal-comma one from the glibc sources when they are present.
  char dir[] = "/tmp/ks_locale_XXXXXX";
  // mkdtemp writes the final name over the X characters, which is why dir is a writable array and
  // not a pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::system((std::string("rm -rf ") + dir).c_str());
    GTEST_SKIP() << "localedef or the de_DE locale source is missing";
  }
  // glibc searches LOCPATH for compiled locales, so it must be set before setlocale asks for
  // de_DE.
  setenv("LOCPATH", dir, 1);
  // Copied into a string because a later setlocale call may overwrite the storage behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // Parsing and both writers run while the comma locale is in force; their results are checked
  // after it is gone.
  Json j = Json::parse("[0.5, 1.25e2]");
  std::string text = ks::pyJsonDumps(j) + " " + j.dump();
  std::setlocale(LC_NUMERIC, saved.c_str());
  unsetenv("LOCPATH");
  std::system((std::string("rm -rf ") + dir).c_str());
  // A failed ASSERT leaves the test at once, so it comes after the clean-up; earlier it would
  // leave the locale, LOCPATH and the directory behind.
  ASSERT_TRUE(comma);
  EXPECT_EQ(j[0].asDouble(), 0.5);
  EXPECT_EQ(j[1].asDouble(), 125.0);
  EXPECT_EQ(text, "[0.5, 125.0] [0.5,125.0]");
}

TEST(JsonValue, StringsAndEscapes) {
  Json j = Json::parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "\ud800x", "\udc00", "\uD83D\uDE00", "raw é"])");
  EXPECT_EQ(j[0].asString(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(j[1].asString(), "\u00e9\U0001F600");
  // Lone surrogates are kept (as their 3-byte forms) and written back as the same escapes.
  EXPECT_EQ(j[2].asString(), "\xed\xa0\x80x");
  EXPECT_EQ(ks::pyJsonDumps(j[2]), R"("\ud800x")");
  EXPECT_EQ(ks::pyJsonDumps(j[3]), R"("\udc00")");
  EXPECT_EQ(j[4].asString(), "\U0001F600");
  EXPECT_EQ(j[5].asString(), "raw \u00e9");
}

TEST(JsonValue, RepeatedKeysKeepFirstPlaceAndLastValue) {
  // As Python's dict: {"a": 3, "b": 2}. Large objects take another path; check both.
  Json small = Json::parse(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(small.dump(), R"({"a":3,"b":2})");
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  big += "\"k3\": \"again\", \"k70\": null, \"last\": 1}";
  Json b = Json::parse(big);
  // k0 to k99 give 100 keys and "last" one more; the repeated k3 and k70 replace values without
  // adding entries.
  ASSERT_EQ(b.size(), 101u);
  EXPECT_EQ(b.asObject().keys()[3], "k3");
  EXPECT_EQ(b.at("k3"), Json("again"));
  EXPECT_EQ(b.asObject().keys()[70], "k70");
  EXPECT_TRUE(b.at("k70").isNull());
  EXPECT_EQ(b.asObject().keys().back(), "last");
}

TEST(JsonValue, ErrorsMatchPythonMessagesAndPositions) {
  // From /usr/bin/python3 tests/fixtures/make_text_fixtures.py (json.JSONDecodeError's str() and pos).
  Json cases = ks::test::loadTextFixture("parse_errors.json");
  for (const Json& c : cases.asArray()) {
    const std::string& in = c.at("input").asString();
    try {
      Json::parse(in);
      // ADD_FAILURE records the fault and goes on, so the remaining cases still run.
      ADD_FAILURE() << "parsed: " << in;
    } catch (const JsonParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.at("message").asString()) << in;
      EXPECT_EQ(e.position, static_cast<size_t>(c.at("position").asInt())) << in;
    }
  }
}

TEST(JsonValue, DeepNestingIsAnErrorNotACrash) {
  // 500 levels must still parse, so the depth limit cannot be set below that.
  EXPECT_NO_THROW(Json::parse(std::string(500, '[') + std::string(500, ']')));
  for (const char* open : {"[", "{\"a\":"}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    try {
      Json::parse(deep);
      ADD_FAILURE() << "parsed";
    } catch (const JsonParseError& e) {
      EXPECT_NE(std::string(e.what()).find("Nesting too deep"), std::string::npos) << e.what();
      // The position shows that parsing stopped on depth long before the end of the text. At one
      // character a level "[" stays below 10000 levels; at five characters {"a": stays within
      // 2000.
      EXPECT_LT(e.position, 10000u);
    }
  }
}

TEST(JsonValue, TruncatedAndMangledTextsFailCleanly) {
  const std::string doc =
      R"({"name": "r\u00e9sum\u00e9 \ud83d\ude00", "n": [1, -2.5e-3, 1E+9, true, false, null, NaN, -Infinity],)"
      R"( "o": {"a": {}, "b": [[], {"c": "\"\\\/\b\f\n\r\t"}]}})";
  ASSERT_NO_THROW(Json::parse(doc));
  // Every proper prefix is incomplete.
  for (size_t n = 0; n < doc.size(); ++n) {
    // The outer brace closes with the last character, so no shorter piece can be a whole value,
    // the empty one included.
    EXPECT_THROW(Json::parse(doc.substr(0, n)), JsonParseError) << n;
  }
  // Random byte changes either parse or give a JsonParseError inside the text, never anything else.
  std::mt19937 rng(7);
  // Mixes structural characters, letters of escapes, numbers and literals, control bytes, and
  // bytes that break UTF-8 sequences.
  const std::string alphabet = "{}[]\",:\\u0123456789abcdefeE+-.ntrfINa \t\n\x01\x7f\xc3\xed\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string t = doc;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
        // erase stops at the end of the text, so a count of 3 is fine at the last character.
        case 1: t.erase(at, 1 + rng() % 3); break;
        default: t.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
      // An empty text would make the next edit compute rng() % 0.
      if (t.empty()) t = "[";
    }
    try {
      Json j = Json::parse(t);
      (void)ks::pyJsonDumps(j);
      (void)j.dump();
    } catch (const JsonParseError& e) {
      // Equality is allowed, since an error may be found at the very end of the text.
      EXPECT_LE(e.position, t.size());
    }
  }
}

TEST(JsonValue, OrdinaryWriter) {
  Json j = Json::object({{"d", 2.0}, {"i", 2}, {"nan", std::nan("")}, {"inf", -1.0 / 0.0},
                         {"s", "\u00e9\x7f\x01\"\\/"}, {"e", Json::array({Json::array(), Json::object()})}});
  EXPECT_EQ(j.dump(), "{\"d\":2.0,\"i\":2,\"nan\":null,\"inf\":null,\"s\":\"\xc3\xa9\x7f\\u0001\\\"\\\\/\","
                      "\"e\":[[],{}]}");
  // Compares just "s": nan and inf were written as null, so the whole object would not come back
  // equal.
  EXPECT_EQ(Json::parse(j.dump()).at("s"), j.at("s"));
}

// What a strict peer can read: lone surrogates as Python writes them, raw bytes refused by name.
TEST(JsonValue, Utf8Writer) {
  const Json lone = Json::parse(R"(["\udc80", "a\ud800b", "\ud83d\ude00", "\u00e9"])");
  EXPECT_EQ(lone.dumpUtf8(), "[\"\\udc80\",\"a\\ud800b\",\"\xf0\x9f\x98\x80\",\"\xc3\xa9\"]");
  EXPECT_EQ(Json::parse(lone.dumpUtf8()), lone);
  EXPECT_EQ(lone.dump().find("\\udc80"), std::string::npos) << "the ordinary writer keeps the bytes";
  struct Case {
    std::string text, fault;
  } cases[] = {
      {"andr\xe9", "text is not UTF-8: byte 0xE9 at offset 4"},
      {"\xff", "text is not UTF-8: byte 0xFF at offset 0"},
      {"a\xc0\xaf", "text is not UTF-8: byte 0xC0 at offset 1"},
      {"\xe2\x82", "text is not UTF-8: byte 0xE2 at offset 0"},
  };
  for (const auto& c : cases) {
    // Tried as a value and as a key, since both are text that must pass the same check. A cut-off
    // sequence is reported at its first byte: \xe2\x82 gives offset 0.
    for (const Json& j : {Json(c.text), Json::object({{c.text, 1}})}) {
      try {
        j.dumpUtf8();
        ADD_FAILURE() << "no error for " << c.fault;
      } catch (const ks::JsonEncodeError& e) {
        EXPECT_EQ(std::string(e.what()), c.fault);
      }
    }
  }
}

TEST(JsonValue, KindErrorsNameTheKinds) {
  Json j = Json::parse(R"({"a": "x"})");
  try {
    (void)j.at("a").asInt();
    ADD_FAILURE();
  } catch (const ks::JsonTypeError& e) {
    EXPECT_STREQ(e.what(), "expected int, got str");
  }
  // at throws for a missing key, whereas get returns the given default.
  EXPECT_THROW((void)j.at("missing"), std::out_of_range);
  EXPECT_EQ(j.get("missing", 5), Json(5));
}
