/*
 * Checks how an update feed becomes at most one update offer. compareVersions orders version
 * strings, parseAppcast uses the feed's items to pick the newest usable one, and isUpdate decides
 * whether that one is newer than the running program. The feeds are small strings put together by
 * item and enclosure, and the tables pin down the parser's rules for odd input, where an unusable
 * item is passed over and does not cause an error.
 */
#include "core/update/appcast.h"

#include <gtest/gtest.h>

namespace {

using ks::compareVersions;
using ks::parseAppcast;
using ks::UpdateItem;

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, so 3.10.0 is above 3.9.9, and missing parts count as zero, so 3.3
  // equals 3.3.0. A string that cannot be read as a version, even for a trailing space or an empty
  // part, ranks below "0" and equal to "-1".
  const Case cases[] = {
      {"3.10.0", "3.9.9", 1},  {"3.9.9", "3.10.0", -1}, {"3.3", "3.3.0", 0},       {"3.3.0", "3.3", 0},
      {"3.4.0-beta", "3.3.0", -1},                       // an unreadable version counts as -1
      {"3.3.0", "3.4.0-beta", 1},  {"", "0", -1},        {"3..1", "0", -1},        {"x", "-1", 0},
      {"3.3.0.1", "3.3.0", 1},     {"4", "3.99.99", 1},  {"03.3.0", "3.3.0", 0},   {"3.3.0 ", "3.3.0", -1},
      {"99999999999999999999", "1", -1},                 // too large for an integer part
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// These expectations hold for a program version of 3.3.0: that version in either spelling is no
// update and 3.3.1 is. They must move along with the program's version. The beta is refused
// because its version cannot be read.
TEST(IsUpdate, OnlyNewerThanThisProgram) {
  EXPECT_FALSE(ks::isUpdate(std::nullopt));
  EXPECT_FALSE(ks::isUpdate(UpdateItem{"3.3.0", "u", 1, ""}));
  EXPECT_FALSE(ks::isUpdate(UpdateItem{"3.3", "u", 1, ""}));
  EXPECT_FALSE(ks::isUpdate(UpdateItem{"3.4.0-beta", "u", 1, ""}));
  EXPECT_TRUE(ks::isUpdate(UpdateItem{"3.3.1", "u", 1, ""}));
}

std::string item(const std::string& inner) { return "<item>" + inner + "</item>\n"; }

// The url is derived from the version, so a result shows which enclosure it came from: 3.4.0 ends
// in k-3.4.0.tar. Text in extra must begin with its own space, since the parser wants white space
// before an attribute.
std::string enclosure(const std::string& version, const std::string& extra = "") {
  return "<enclosure url=\"https://h/k-" + version + ".tar\" sparkle:shortVersionString=\"" + version +
         "\" length=\"10\"" + extra + " type=\"application/octet-stream\"/>";
}

TEST(ParseAppcast, NewestItemWinsAndTheFirstOfEqualVersions) {
  // The signatures tell the two 3.5.0 items apart. Getting AAA= shows that a later item must be
  // strictly newer to replace the one already chosen.
  const std::string feed = "<?xml version=\"1.0\"?><rss><channel>" + item(enclosure("3.4.0")) +
                           item("<title>first</title>" + enclosure("3.5.0", " sparkle:edSignature=\"AAA=\"")) +
                           item(enclosure("3.5.0", " sparkle:edSignature=\"BBB=\"")) + "</channel></rss>";
  const auto got = parseAppcast(feed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, "3.5.0");
  EXPECT_EQ(got->edSignature, "AAA=");
  EXPECT_EQ(got->url, "https://h/k-3.5.0.tar");
  EXPECT_EQ(got->length, 10);
}

TEST(ParseAppcast, ItemRules) {
  struct Case {
    const char* what;
    std::string feed;
    std::optional<UpdateItem> expected;
  };
  // An expected nullopt means that no item was usable. In the first case the 3.9.0 item has no
  // length, so the older 3.4.0 wins. In the entity case "&amp;amp;" must end as "&amp;"; decoding
  // the ampersand before the others would let one pass produce new entities and decode them again.
  const Case cases[] = {
      {"no length skips the item",
       item("<enclosure url=\"https://h/a\" sparkle:shortVersionString=\"3.9.0\"/>") + item(enclosure("3.4.0")),
       UpdateItem{"3.4.0", "https://h/k-3.4.0.tar", 10, ""}},
      {"length that is not an integer", item("<enclosure url=\"u\" sparkle:shortVersionString=\"3.4\" length=\"1e3\"/>"),
       std::nullopt},
      {"no enclosure", item("<sparkle:shortVersionString>3.4</sparkle:shortVersionString>"), std::nullopt},
      {"the element form wins over the attribute",
       item("<sparkle:shortVersionString> 3.6.0\n</sparkle:shortVersionString>" + enclosure("3.4.0")),
       UpdateItem{"3.6.0", "https://h/k-3.4.0.tar", 10, ""}},
      {"entities decoded once, &amp; last",
       item("<enclosure url=\"https://h/p?a=1&amp;amp;b=&lt;2&gt;&quot;&apos;\" length=\"5\" "
            "sparkle:shortVersionString=\"3.4\">"),
       UpdateItem{"3.4", "https://h/p?a=1&amp;b=<2>\"'", 5, ""}},
      {"single quotes are not attributes",
       item("<enclosure url='https://h/a' length=\"5\" sparkle:shortVersionString=\"3.4\"/>"), std::nullopt},
      {"an attribute needs white space before it",
       item("<enclosure xurl=\"https://h/x\" url=\"https://h/a\" length=\"5\" sparkle:shortVersionString=\"3.4\"/>"),
       UpdateItem{"3.4", "https://h/a", 5, ""}},
      {"only the first enclosure counts",
       item("<enclosure url=\"https://h/a\" sparkle:shortVersionString=\"3.4\"/>" + enclosure("3.5.0")), std::nullopt},
      {"an item across lines with a description",
       "<item>\n<description><![CDATA[<b>notes</b>]]></description>\n" + enclosure("3.4.0") + "\n</item>",
       UpdateItem{"3.4.0", "https://h/k-3.4.0.tar", 10, ""}},
      {"white space only version is kept, trimmed",
       item("<enclosure url=\"https://h/a\" length=\"1\" sparkle:shortVersionString=\"  \"/>"),
       UpdateItem{"", "https://h/a", 1, ""}},
      {"no items", "<rss></rss>", std::nullopt},
      {"an unclosed item", "<item>" + enclosure("3.4.0"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseAppcast(c.feed);
    // Must stop the test on a mismatch, because the comparisons below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    // Both are empty here, so there are no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->version, c.expected->version) << c.what;
    EXPECT_EQ(got->url, c.expected->url) << c.what;
    EXPECT_EQ(got->length, c.expected->length) << c.what;
    EXPECT_EQ(got->edSignature, c.expected->edSignature) << c.what;
  }
}

}  // namespace
