/*
 * Takes one small text through parsing, key order, number kinds and both writers, as a quick check
 * that the JSON library works at all.
 */
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/json/py_json.h"

using ks::Json;

TEST(JsonValue, ParsesAndKeepsOrderAndKinds) {
  Json j = Json::parse(R"({"b": 1, "a": [2.0, null, true], "c": "\u00e9"})");
  EXPECT_EQ(j.asObject().keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(j.at("b").isInt());
  EXPECT_TRUE(j.at("a")[0].isDouble());
  EXPECT_EQ(j.dump(), "{\"b\":1,\"a\":[2.0,null,true],\"c\":\"\xc3\xa9\"}");
  EXPECT_EQ(ks::pyJsonDumps(j), "{\"b\": 1, \"a\": [2.0, null, true], \"c\": \"\\u00e9\"}");
}
