#include "core/worker/worker_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ks {
namespace {

TEST(WorkerProtocol, PrefixBytes) {
  const std::string line = encodeWorkerLine(Json::object({{"type", "ready"}}));
  const std::string want = std::string("\x1e\x4b\x53\x4d\x20", 5) + "{\"type\":\"ready\"}";
  EXPECT_EQ(line, want);
}

TEST(WorkerProtocol, CompactKeysInOrderKindsKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Json stats = Json::object({{"avg_ms", 2.0},
                             {"iterations", 30},
                             {"drift", nan},
                             {"best_ms", -inf},
                             {"_raw_output", "never travels"},
                             {"note", "line\nbreak\r\x1e"},
                             {"tiny", 1e-7}});
  const std::string line = encodeWorkerLine(Json::object({{"type", "done"}, {"stats", stats}}));
  EXPECT_EQ(line.substr(5),
            "{\"type\":\"done\",\"stats\":{\"avg_ms\":2.0,\"iterations\":30,\"drift\":null,\"best_ms\":null,"
            "\"note\":\"line\\nbreak\\r\\u001e\",\"tiny\":1e-07}}");
  EXPECT_EQ(line.find('\n'), std::string::npos);

  const auto back = decodeWorkerLine(line);
  ASSERT_TRUE(back);
  const Json& s = back->at("stats");
  EXPECT_TRUE(s.at("avg_ms").isDouble());
  EXPECT_TRUE(s.at("iterations").isInt());
  EXPECT_TRUE(s.at("drift").isNull());
  EXPECT_FALSE(s.contains("_raw_output"));
  EXPECT_EQ(s.at("note").asString(), "line\nbreak\r\x1e");
}

TEST(WorkerProtocol, DecodeTakesOnlyMessages) {
  const std::string p(kWorkerLinePrefix);
  struct Case {
    std::string line;
    bool message;
  };
  const std::vector<Case> cases = {
      {p + "{\"type\":\"ready\"}", true},
      {p + "{}", true},                         // an empty message: decoded, ignored by both sides
      {"{\"type\":\"ready\"}", false},          // no prefix
      {"KSM {\"type\":\"ready\"}", false},      // prefix without the record separator
      {"\x1eKSM{\"type\":\"ready\"}", false},   // no blank
      {" " + p + "{\"type\":\"ready\"}", false},
      {p + "{\"type\":", false},                // malformed JSON
      {p + "[1,2]", false},                     // not an object
      {p + "\"ready\"", false},
      {p + "{\"type\":\"ready\"} x", false},    // something else shares the line
      {p + "{\"type\":\"\xff\"}", false},       // not UTF-8
      {p + "{\"type\":\"\xed\xa0\x80\"}", false},  // an encoded surrogate
      {p + "{\"type\":\"\xc3\xa9\"}", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeWorkerLine(c.line).has_value(), c.message) << c.line;
}

TEST(WorkerProtocol, MessageType) {
  EXPECT_EQ(messageType(*decodeWorkerLine(encodeWorkerLine(Json::object({{"type", "stop"}})))), "stop");
  EXPECT_EQ(messageType(JsonObject{}), std::nullopt);
  EXPECT_EQ(messageType(JsonObject{{"type", 3}}), std::nullopt);
}

TEST(WorkerProtocol, StrictUtf8) {
  struct Case {
    std::string bytes;
    size_t prefix;
  };
  const std::vector<Case> cases = {
      {"abc", 3},
      {"a\xc3\xa9", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"a\xc0\xaf", 1},          // overlong "/"
      {"a\xe0\x80\xaf", 1},      // overlong, three bytes
      {"a\xf0\x80\x80\xaf", 1},  // overlong, four bytes
      {"a\xf4\x90\x80\x80", 1},  // above U+10FFFF
      {"a\xed\xbf\xbf", 1},      // surrogate
      {"a\xe2\x82", 1},          // cut short
      {"a\x80", 1},              // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(strictUtf8Prefix(c.bytes), c.prefix) << c.bytes;
}

}  // namespace
}  // namespace ks
