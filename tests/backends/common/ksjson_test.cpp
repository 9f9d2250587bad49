/*
 * Pins the JSON reader and writer to exact results. Texts go through parse, which answers a Value
 * tree and reports success through the bool it is handed; the tests then walk members and items or
 * use the str and num lookups with a fallback. On the writing side a Writer is opened with a
 * bracket, fed values, closed with the matching bracket, and the text gathered in its out member
 * is compared whole. One test joins the two halves by feeding written text back to the reader.
 */
#include "backends/common/ksjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(KsJson, ParseFailures) {
  for (const char* text : {"", "   \t\n", "[1,]", "{\"a\":1,}", "{\"a\":1} x", "-abc", "\"abc", "[1 2]",
                           "{\"a\" 1}", "{1:2}", "truex", "\"\\u12g4\"", "\"\\", "[", "nul"}) {
    // Starting from true shows that parse itself clears the flag on failure.
    bool ok = true;
    ksjson::Value v = ksjson::parse(text, &ok);
    EXPECT_FALSE(ok) << text;
    // A failed parse answers a null value, even when part of the text was good, as in "[1,]". The
    // text "null" gives the same kind, so only the flag tells the two apart.
    EXPECT_EQ(v.kind, ksjson::Value::kNull) << text;
  }
  bool ok = true;
  // A null pointer is reported like any other bad text.
  ksjson::parse(nullptr, &ok);
  EXPECT_FALSE(ok);
}

TEST(KsJson, EmptyContainersAndLiterals) {
  bool ok = false;
  auto v = ksjson::parse(" { } ", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(v.kind, ksjson::Value::kObject);
  EXPECT_TRUE(v.members.empty());
  v = ksjson::parse("[ \r\n ]", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(v.kind, ksjson::Value::kArray);
  v = ksjson::parse("[true,false,null]", &ok);
  ASSERT_TRUE(ok);
  // The size is asserted, not just expected, because the lines below index into items.
  ASSERT_EQ(v.items.size(), 3u);
  EXPECT_TRUE(v.items[0].boolean);
  EXPECT_EQ(v.items[1].kind, ksjson::Value::kBool);
  EXPECT_FALSE(v.items[1].boolean);
  EXPECT_EQ(v.items[2].kind, ksjson::Value::kNull);
}

TEST(KsJson, NestingLimit) {
  // For n = 2 this builds "[[]]". Depth 64 is the last one accepted and 65 the first refused.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  bool ok = false;
  ksjson::parse(nested(64).c_str(), &ok);
  EXPECT_TRUE(ok);
  ksjson::parse(nested(65).c_str(), &ok);
  EXPECT_FALSE(ok);
  std::string objects;
  // Sixty-five objects around the number 1, one level beyond the depth that arrays were allowed
  // above.
  for (int i = 0; i < 65; ++i) objects += "{\"a\":";
  objects += "1" + std::string(65, '}');
  ksjson::parse(objects.c_str(), &ok);
  EXPECT_FALSE(ok);
}

TEST(KsJson, StringEscapes) {
  struct Case {
    const char* json;
    // A std::string carries its own length, which the NUL case needs: "a\0b" has three bytes, and
    // a plain C string would end after the first.
    std::string bytes;
  } cases[] = {
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\u20AC\"", "\xE2\x82\xAC"},
      {"\"\\u0041\"", "A"},
      {"\"\\q\"", "q"},
      {"\"a\tb\"", "a\tb"},
      {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"", "\b\f\n\r\t/\\\""},
      {"\"\\ud83d\\ude00\"", "\xED\xA0\xBD\xED\xB8\x80"},  // surrogates stay unpaired
      {"\"\xFF\xFE\"", "\xFF\xFE"},
      {"\"a\\u0000b\"", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    bool ok = false;
    auto v = ksjson::parse(c.json, &ok);
    ASSERT_TRUE(ok) << c.json;
    EXPECT_EQ(v.kind, ksjson::Value::kString);
    EXPECT_EQ(v.text, c.bytes) << c.json;
  }
}

TEST(KsJson, NumbersAsStrtodReadsThem) {
  struct Case {
    const char* json;
    double value;
  } cases[] = {{"1", 1.0}, {"-0", -0.0}, {"+1", 1.0}, {".5", 0.5}, {"0x10", 16.0}, {"1e2", 100.0}, {"007", 7.0}};
  for (const auto& c : cases) {
    bool ok = false;
    auto v = ksjson::parse(c.json, &ok);
    ASSERT_TRUE(ok) << c.json;
    EXPECT_EQ(v.kind, ksjson::Value::kNumber);
    // -0.0 == 0.0 holds, so this comparison cannot see the sign of "-0"; the signbit check below
    // does.
    EXPECT_EQ(v.number, c.value) << c.json;
  }
  bool ok = false;
  // A number too large for a double becomes infinity and still counts as a successful parse.
  EXPECT_TRUE(std::isinf(ksjson::parse("1e400", &ok).number));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::signbit(ksjson::parse("-0", &ok).number));
}

TEST(KsJson, DuplicateKeysKeptFirstWins) {
  bool ok = false;
  auto v = ksjson::parse("{\"a\":\"x\",\"b\":2,\"a\":\"y\",\"c\":3}", &ok);
  ASSERT_TRUE(ok);
  // Both "a" members are kept in document order, so the second one sits at index 2; only the
  // lookups prefer the first.
  ASSERT_EQ(v.members.size(), 4u);
  EXPECT_EQ(v.members[2].first, "a");
  EXPECT_EQ(v.str("a", "-"), "x");
  EXPECT_EQ(v.str("b", "-"), "-");  // not a string
  EXPECT_EQ(v.str("zz", "-"), "-");
  EXPECT_EQ(v.num("b", 0), 2.0);
  EXPECT_EQ(v.num("a", 9), 9.0);
  // The first "a" decides even when it has the wrong type: the lookup falls back rather than
  // trying the later string.
  auto first_not_string = ksjson::parse("{\"a\":1,\"a\":\"y\"}", &ok);
  EXPECT_EQ(first_not_string.str("a", "fb"), "fb");
  EXPECT_EQ(ksjson::parse("[1]", &ok).str("a", "fb"), "fb");
}

TEST(KsJson, CopyIsDeepMoveEmptiesSource) {
  bool ok = false;
  auto v = ksjson::parse("{\"a\":[1,{\"b\":\"c\"}]}", &ok);
  ksjson::Value copy = v;
  // The path leads through "a" to the array's second item and then to its "b". Changing a leaf
  // this deep would show up in v if any level were shared.
  copy.members[0].second.items[1].members[0].second.text = "changed";
  EXPECT_EQ(v.members[0].second.items[1].str("b", ""), "c");
  ksjson::Value moved = std::move(v);
  EXPECT_TRUE(v.members.empty());  // NOLINT(bugprone-use-after-move): the source is specified empty
  EXPECT_EQ(moved.members.size(), 1u);
}

TEST(KsJson, WriterStrings) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x01", "\"\\u0001\""},
      {"\b", "\"\\u0008\""},
      {"\f", "\"\\u000c\""},
      {"\x1f", "\"\\u001f\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"/", "\"/\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xFF", "\"\xFF\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    ksjson::Writer w('[');
    w.str(c.in);
    w.close(']');
    EXPECT_EQ(w.out, "[" + c.out + "]") << c.in;
  }
}

// Seventeen significant digits are enough to read the same double back. JSON has no text for NaN
// or the infinities, so they become null.
TEST(KsJson, WriterNumbers) {
  // Expected texts: python3 -c "for x in [0.1,2.5,100.0,-0.0,1e16,1e17,1/3,5e-324,1.7976931348623157e308]: print('%.17g' % x)"
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.10000000000000001"},
      {2.5, "2.5"},
      {100.0, "100"},
      {-0.0, "-0"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {1.0 / 3.0, "0.33333333333333331"},
      {5e-324, "4.9406564584124654e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    ksjson::Writer w('[');
    w.num(c.x);
    w.close(']');
    EXPECT_EQ(w.out, std::string("[") + c.text + "]");
  }
  ksjson::Writer w('[');
  // The smallest 64-bit integer keeps all its digits, and the comma before 42 comes from the
  // writer.
  w.integer(INT64_MIN);
  w.integer(42);
  w.close(']');
  EXPECT_EQ(w.out, "[-9223372036854775808,42]");
}

TEST(KsJson, WriterDocumentShape) {
  ksjson::Writer w('{');
  w.key("a");
  w.integer(1);
  w.key("list");
  w.open('[');
  w.open('{');
  w.key("x");
  w.str("y");
  w.close('}');
  w.open('[');
  w.close(']');
  w.close(']');
  w.key("o");
  w.open('{');
  w.close('}');
  w.close('}');
  EXPECT_EQ(w.out, "{\"a\":1,\"list\":[{\"x\":\"y\"},[]],\"o\":{}}");
  bool ok = false;
  ksjson::parse(w.out.c_str(), &ok);
  EXPECT_TRUE(ok);
}

// The writer separates every member and element itself, whatever kind of value comes before or after.
TEST(KsJson, WriterPlacesItsOwnCommasBetweenValuesOfAnyKind) {
  ksjson::Writer w('[');
  w.str("s");
  w.open('{');
  w.key("k");
  w.open('[');
  w.close(']');
  w.key("n");
  w.null();
  w.close('}');
  w.integer(1);
  w.open('[');
  w.boolean(true);
  // Raw text is spliced in unescaped but counts as one element, so it gets its comma like the
  // others.
  w.raw("{\"r\":2}");
  w.close(']');
  w.num(0.5);
  w.close(']');
  EXPECT_EQ(w.out, "[\"s\",{\"k\":[],\"n\":null},1,[true,{\"r\":2}],0.5]");
}

}  // namespace
