// Expected texts come from Python 3: /usr/bin/python3 tests/fixtures/make_text_fixtures.py
#include "core/json/py_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/json/text_fixture.h"

using ks::Json;
using ks::JsonObject;
using ks::PyJsonOptions;
using ks::test::doubleFromBits;
using ks::test::loadTextFixture;

namespace {

PyJsonOptions optionsOf(const Json& c) {
  PyJsonOptions o;
  if (!c.at("indent").isNull()) o.indent = static_cast<int>(c.at("indent").asInt());
  o.sortKeys = c.at("sort_keys").asBool();
  if (const Json* sep = c.find("separators")) {
    o.itemSeparator = (*sep)[0].asString();
    o.keySeparator = (*sep)[1].asString();
  }
  return o;
}

}  // namespace

TEST(PyJson, DumpsMatchesPython) {
  // Every input with indent None/0/1/2/3, sort_keys, custom separators and the canonical form. Where
  // python_sort_differs is set, the expected text is Python's output with keys in UTF-16 code unit order,
  // which is ours; Python's own sort_keys orders by code point there.
  Json cases = loadTextFixture("dumps.json");
  ASSERT_GT(cases.size(), 100u);
  int utf16Cases = 0;
  for (const Json& c : cases.asArray()) {
    const std::string& in = c.at("input").asString();
    Json v = Json::parse(in);
    std::string got = c.get("canonical", false).asBool() ? ks::canonicalJson(v) : ks::pyJsonDumps(v, optionsOf(c));
    EXPECT_EQ(got, c.at("expected").asString()) << in << "\noptions: " << c.dump();
    if (c.at("python_sort_differs").asBool()) ++utf16Cases;
  }
  EXPECT_GT(utf16Cases, 0);
}

TEST(PyJson, FloatReprOfRandomDoublesMatchesPython) {
  Json cases = loadTextFixture("float_repr.json");
  ASSERT_GT(cases.size(), 1000u);
  for (const Json& c : cases.asArray()) {
    double x = doubleFromBits(c[0].asString());
    EXPECT_EQ(ks::pyFloatRepr(x), c[1].asString()) << c[0].asString();
    // The text reads back to the same double.
    EXPECT_EQ(Json::parse(c[1].asString()).asDouble(), x) << c[1].asString();
  }
}

TEST(PyJson, FloatReprWorkedValues) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {2.5, "2.5"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1.5e-07, "1.5e-07"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(ks::pyFloatRepr(x), want);
}

TEST(PyJson, LayoutAndEscapes) {
  Json m = Json::object({{"a", Json::array({1, 2.0})}, {"b", Json::object()}, {"c", Json::array()}});
  EXPECT_EQ(ks::pyJsonDumps(m), R"({"a": [1, 2.0], "b": {}, "c": []})");
  EXPECT_EQ(ks::pyJsonDumps(m, 1), "{\n \"a\": [\n  1,\n  2.0\n ],\n \"b\": {},\n \"c\": []\n}");
  EXPECT_EQ(ks::pyJsonDumps(m, 0), "{\n\"a\": [\n1,\n2.0\n],\n\"b\": {},\n\"c\": []\n}");
  EXPECT_EQ(ks::canonicalJson(Json::object({{"b", 1}, {"a", Json::array({true, nullptr})}})),
            R"({"a":[true,null],"b":1})");
  EXPECT_EQ(ks::pyJsonDumps(Json::array(), 4), "[]");
  EXPECT_EQ(ks::pyJsonDumps(Json::object(), 4), "{}");

  std::string out;
  ks::pyWriteString(out, "\u00e9\x7f\U0001F600\t/\b\f\x01\"\\");
  EXPECT_EQ(out, R"("\u00e9\u007f\ud83d\ude00\t/\b\f\u0001\"\\")");
  // Appends; a NUL inside the text is a character like any other.
  ks::pyWriteString(out, std::string("\0", 1));
  EXPECT_EQ(out, R"("\u00e9\u007f\ud83d\ude00\t/\b\f\u0001\"\\""\u0000")");
  // Bytes that are not UTF-8 cannot come from a Python text; each becomes U+FFFD.
  EXPECT_EQ(ks::pyJsonDumps(Json("a\xff\xc3")), R"("a\ufffd\ufffd")");
}

TEST(PyJson, SortKeysUsesUtf16CodeUnitOrder) {
  // U+1F600 is D83D DE00 in UTF-16, so it sorts before U+E000 and U+FFFF (code point order says after).
  Json m = Json::object({{"\uffff", 1}, {"\U0001F600", 2}, {"\ue000", 3}, {"ab", 4}, {"a", 5}});
  EXPECT_EQ(ks::canonicalJson(m), R"({"a":5,"ab":4,"\ud83d\ude00":2,"\ue000":3,"\uffff":1})");
  // A nested map is sorted too; insertion order is kept without sortKeys.
  Json outer = Json::object({{"z", m}, {"y", 0}});
  EXPECT_EQ(ks::pyJsonDumps(outer), R"({"z": {"\uffff": 1, "\ud83d\ude00": 2, "\ue000": 3, "ab": 4, "a": 5}, "y": 0})");
}

TEST(PyJson, Truthy) {
  const std::pair<Json, bool> cases[] = {
      {Json(), false},
      {Json(false), false},
      {Json(true), true},
      {Json(0), false},
      {Json(0.0), false},
      {Json(-0.0), false},
      {Json(""), false},
      {Json::array(), false},
      {Json::object(), false},
      {Json("0"), true},
      {Json("false"), true},
      {Json::array({0}), true},
      {Json::object({{"", nullptr}}), true},
      {Json(std::numeric_limits<double>::quiet_NaN()), true},
      {Json(-1), true},
      {Json(5e-324), true},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(ks::truthy(v), want) << v.dump();
}
