// Expected texts come from Python 3: /usr/bin/python3 tests/fixtures/make_text_fixtures.py
#include "core/json/py_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/py_json.h"
#include "tests/core/json/text_fixture.h"

using ks::Json;
using ks::test::doubleFromBits;
using ks::test::loadTextFixture;

TEST(PyText, NumbersMatchPython) {
  // json.dumps, str, repr, '%.nf', '{:,.nf}', '{:.n%}' for n = 0..3, and '%g'.
  Json cases = loadTextFixture("numbers.json");
  // A nearly empty fixture would let the loop pass without comparing anything.
  ASSERT_GT(cases.size(), 300u);
  for (const Json& c : cases.asArray()) {
    const std::string& b = c.at("bits").asString();
    // Starting from the bit pattern gives exactly the double Python had, with no decimal reading
    // in between.
    double x = doubleFromBits(b);
    SCOPED_TRACE("bits " + b + " (" + c.at("json").asString() + ")");
    EXPECT_EQ(ks::pyFloatRepr(x), c.at("json").asString());
    EXPECT_EQ(ks::pyStr(Json(x)), c.at("str").asString());
    EXPECT_EQ(ks::pyRepr(Json(x)), c.at("repr").asString());
    // n is both the number of decimals and the index into the fixture's lists.
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(ks::pyFixed(x, n), c.at("fixed")[n].asString()) << "%." << n << "f";
      EXPECT_EQ(ks::pyFixed(x, n, true), c.at("grouped")[n].asString()) << "{:,." << n << "f}";
      EXPECT_EQ(ks::pyPercent(x, n), c.at("percent")[n].asString()) << "{:." << n << "%}";
    }
    EXPECT_EQ(ks::pyG(x), c.at("g").asString());
  }
}

TEST(PyText, RandomDoublesGeneralFormMatchesPython) {
  Json cases = loadTextFixture("float_repr.json");
  ASSERT_GT(cases.size(), 1000u);
  for (const Json& c : cases.asArray()) {
    // A row holds the bits at 0 and the expected '%g' text at 2.
    double x = doubleFromBits(c[0].asString());
    EXPECT_EQ(ks::pyG(x), c[2].asString()) << c[0].asString();
  }
}

TEST(PyText, WorkedValues) {
  // 2.675 is stored slightly below its decimal value, so it rounds down. 0.125, 0.375 and 2.5 are
  // exact ties and go to the even digit: 0.12, 0.38 and 2.
  EXPECT_EQ(ks::pyFixed(2.675, 2), "2.67");
  EXPECT_EQ(ks::pyFixed(0.125, 2), "0.12");
  EXPECT_EQ(ks::pyFixed(0.375, 2), "0.38");
  EXPECT_EQ(ks::pyFixed(2.5, 0), "2");
  EXPECT_EQ(ks::pyFixed(1234567.891, 1, true), "1,234,567.9");
  // The sign stays even when the digits round to zero.
  EXPECT_EQ(ks::pyFixed(-0.001, 2), "-0.00");
  EXPECT_EQ(ks::pyFixed(-0.0, 1), "-0.0");
  EXPECT_EQ(ks::pyFixed(std::nan(""), 3), "nan");
  EXPECT_EQ(ks::pyFixed(1e22, 0, true), "10,000,000,000,000,000,000,000");
  EXPECT_EQ(ks::pyFixed(static_cast<double>(int64_t{123}), 1), "123.0");  // an integer, converted first
  // Twenty decimals show the stored binary value, not the shortest text that reads back.
  EXPECT_EQ(ks::pyFixed(0.1, 20), "0.10000000000000000555");
  EXPECT_EQ(ks::pyFixed(5e-324, 3), "0.000");

  // Six significant digits are kept, and the plain form is used for exponents from -4 to 5. So
  // 0.0001 stays plain while 1e-05 and 1234567 turn scientific.
  EXPECT_EQ(ks::pyG(0.0001), "0.0001");
  EXPECT_EQ(ks::pyG(1e-05), "1e-05");
  EXPECT_EQ(ks::pyG(123456.0), "123456");
  EXPECT_EQ(ks::pyG(1234567.0), "1.23457e+06");
  // The exponent is taken after rounding: 999999.5 rounds to 1000000, whose exponent 6 calls for
  // the scientific form. Trailing zeros are then dropped, leaving 1e+06.
  EXPECT_EQ(ks::pyG(999999.5), "1e+06");
  EXPECT_EQ(ks::pyG(9.999995), "10");
  EXPECT_EQ(ks::pyG(100.0), "100");
  EXPECT_EQ(ks::pyG(0.000123456789), "0.000123457");
  EXPECT_EQ(ks::pyG(5e-324), "4.94066e-324");
  EXPECT_EQ(ks::pyG(1e100), "1e+100");

  EXPECT_EQ(ks::pyPercent(0.1234, 1), "12.3%");
}

TEST(PyText, Helpers) {
  // The result is the rounded number's digits without the point: 2.67 gives "267", and 0.001 in
  // the next line gives "0001" with its leading zero.
  EXPECT_EQ(ks::_roundedDecimal(2, 2.675), "267");
  EXPECT_EQ(ks::_roundedDecimal(3, 0.0005), "0001");  // 0.0005 sits just above the tie
  EXPECT_EQ(ks::_roundedDecimal(2, 0.0), "000");
  // Exact ties go to the even digit, so 0.5 gives 0 and 1.5 gives 2.
  EXPECT_EQ(ks::_roundedDecimal(0, 0.5), "0");
  EXPECT_EQ(ks::_roundedDecimal(0, 1.5), "2");
  EXPECT_EQ(ks::_group(""), "");
  EXPECT_EQ(ks::_group("1"), "1");
  EXPECT_EQ(ks::_group("123"), "123");
  EXPECT_EQ(ks::_group("1234"), "1,234");
  EXPECT_EQ(ks::_group("1234567"), "1,234,567");

  struct Sci {
    int len;
    double x;
    const char* digits;
    int exponent;
  };
  // len counts the mantissa's digits after the point. With 5 of them 9.9999996 rounds up to 10, so
  // the mantissa becomes 1.00000 and the exponent goes from 0 to 1.
  const Sci sci[] = {
      {5, 9.9999996, "1.00000", 1}, {5, 1234567.0, "1.23457", 6}, {0, 5e-324, "5", -324},
      {0, 9.5, "1", 1},  // exact tie, even 10 wins over 9
      {0, 8.5, "8", 0},  {3, 1.0, "1.000", 0}, {16, 0.1, "1.0000000000000001", -1},
      {2, 1e308, "1.00", 308}, {2, std::numeric_limits<double>::max(), "1.80", 308},
  };
  for (const Sci& s : sci) {
    ks::SciMantissa m = ks::_sciMantissa(s.len, s.x);
    EXPECT_EQ(m.digits, s.digits) << s.x;
    EXPECT_EQ(m.exponent, s.exponent) << s.x;
  }
  // Outside the domain the answers are defined (and the exponent search ends).
  EXPECT_EQ(ks::_sciMantissa(2, 0.0).digits, "0.00");
  EXPECT_EQ(ks::_sciMantissa(2, -0.0).exponent, 0);
  // The sign is not part of the digits; 1234 gives 1.23 either way.
  EXPECT_EQ(ks::_sciMantissa(2, -1234.0).digits, "1.23");
  EXPECT_EQ(ks::_sciMantissa(2, std::nan("")).digits, "nan");
  EXPECT_EQ(ks::_decimalExponent(3, std::numeric_limits<double>::infinity()), 0);
  // The first argument counts significant digits. At six, 999999.5 rounds up to 1000000 and gives
  // 6, while 999999.4 rounds to 999999 and stays at 5.
  EXPECT_EQ(ks::_decimalExponent(6, 999999.5), 6);
  EXPECT_EQ(ks::_decimalExponent(6, 999999.4), 5);
  EXPECT_EQ(ks::_decimalExponent(6, 0.0001), -4);
}

TEST(PyText, TextsMatchPython) {
  Json cases = loadTextFixture("texts.json");
  for (const Json& c : cases.asArray()) {
    const std::string& t = c.at("text").asString();
    EXPECT_EQ(ks::pyRepr(Json(t)), c.at("repr").asString()) << c.at("json").asString();
    EXPECT_EQ(ks::pyStr(Json(t)), t);
    EXPECT_EQ(ks::htmlEscape(t), c.at("html").asString()) << c.at("json").asString();
  }
}

TEST(PyText, ReprOfTexts) {
  // Single quotes are the default. Double quotes are taken when the text holds a single quote but
  // no double one; with both present, as in the next case, the single quote is escaped.
  EXPECT_EQ(ks::pyRepr(Json("it's")), "\"it's\"");
  EXPECT_EQ(ks::pyRepr(Json("a'b\"c")), "'a\\'b\"c'");
  // The length is given because a C string would end at the NUL.
  EXPECT_EQ(ks::pyRepr(Json(std::string("\0x", 2))), "'\\x00x'");
  // Code points from U+0080 up are written as they are, non-printing ones included (Python would escape
  // U+00A0 and U+FFFF).
  EXPECT_EQ(ks::pyRepr(Json("\u00a0|\uffff|\u0085")), "'\u00a0|\uffff|\u0085'");
  // A pair stored as two 3-byte halves comes out as the one character; a lone half stays as it is.
  EXPECT_EQ(ks::pyRepr(Json::parse(R"("\ud83d\ude00")")), "'\U0001F600'");
  // ED A0 BD is the half D83D and ED B8 80 is DE00, which together make U+1F600.
  EXPECT_EQ(ks::pyRepr(Json("\xed\xa0\xbd\xed\xb8\x80")), "'\U0001F600'");
  EXPECT_EQ(ks::pyRepr(Json("\xed\xa0\x80")), "'\xed\xa0\x80'");
  // Bytes that are not UTF-8 come out as U+FFFD, so the result is always valid UTF-8.
  EXPECT_EQ(ks::pyRepr(Json("a\xff" "b")), "'a\uFFFDb'");
}

TEST(PyText, StrOfValuesMatchesPython) {
  Json cases = loadTextFixture("str_values.json");
  for (const Json& c : cases.asArray()) {
    const std::string& in = c.at("input").asString();
    EXPECT_EQ(ks::pyStr(Json::parse(in)), c.at("str").asString()) << in;
  }
  // Inside a container a text is written in its repr form, hence the quotes, although pyStr of a
  // bare text adds none.
  EXPECT_EQ(ks::pyStr(Json::array({1, "a", 2.5})), "[1, 'a', 2.5]");
  EXPECT_EQ(ks::pyStr(Json::object({{"k", nullptr}})), "{'k': None}");
  // The literal 9223372036854775808 does not fit a signed 64-bit type before the minus is applied,
  // so the minimum is built as -9223372036854775807 - 1.
  EXPECT_EQ(ks::pyRepr(Json(int64_t{-9223372036854775807LL - 1})), "-9223372036854775808");
}

TEST(PyText, TextOfAndJoin) {
  struct Case {
    const char* json;
    std::string text;  // textOf
    std::string joined;  // pyJoin with "; "
  };
  // Joined texts from /usr/bin/python3: "; ".join(str(x) for x in value) for the lists.
  const Case cases[] = {
      {"null", "", ""},
      {R"("plain")", "plain", ""},
      {R"("")", "", ""},
      {"2.5", "2.5", ""},
      {"false", "False", ""},
      {R"({"k": 1})", "{'k': 1}", ""},
      {"[]", "[]", ""},
      {R"(["a"])", "['a']", "a"},
      // An empty item still gets its separators.
      {R"(["", "a", "", "b"])", "['', 'a', '', 'b']", "; a; ; b"},
      {R"([1, 2.5, null, true, "x", [1, "b"]])", "[1, 2.5, None, True, 'x', [1, 'b']]", "1; 2.5; None; True; x; [1, 'b']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    // null gives an empty text at the top level, but None inside a list.
    EXPECT_EQ(ks::textOf(value), c.text);
    // Values other than lists join to an empty text, a plain string included; it is not joined
    // character by character.
    EXPECT_EQ(ks::pyJoin(value, "; "), c.joined);
  }
}

TEST(PyText, HtmlEscape) {
  // An ampersand is escaped even where it already starts an entity, so escaping twice changes the
  // text twice.
  EXPECT_EQ(ks::htmlEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(ks::htmlEscape("<b class=\"x\">Tom's & Jerry</b>"),
            "&lt;b class=&quot;x&quot;&gt;Tom&#x27;s &amp; Jerry&lt;/b&gt;");
  EXPECT_EQ(ks::htmlEscape("\u00e9 plain"), "\u00e9 plain");
}
