#include "core/worker/worker_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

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

// Only a line that was meant as a message (it has the prefix) but is not UTF-8 is a fault: the
// parent ends the attempt on it. Malformed JSON and prefix-less text are skipped as before.
TEST(WorkerProtocol, DecodeFaults) {
  const std::string p(kWorkerLinePrefix);
  struct Case {
    std::string line, fault;
  } cases[] = {
      {p + "{\"type\":\"done\",\"s\":\"andr\xe9\"}", "not UTF-8 (byte 0xE9 at offset 24)"},
      {p + "{\"type\":\"\xed\xb2\x80\"}", "not UTF-8 (byte 0xED at offset 9)"},
      {p + "{\"type\":", ""},
      {"\xff\xfe noise", ""},
      {p + "{\"type\":\"ready\"}", ""},
  };
  for (const auto& c : cases) {
    std::string fault;
    decodeWorkerLine(c.line, &fault);
    EXPECT_EQ(fault, c.fault) << c.line;
  }
}

// Every text a JSON value gets from parsing, lone surrogates included, crosses the line unchanged.
TEST(WorkerProtocol, EveryParsedTextRoundTrips) {
  std::mt19937 rng(20261226);
  const std::vector<uint32_t> pool = {0x00, 0x1e, 0x0a, 0x0d, '"', '\\', 'a', 0x7f, 0xe9, 0x7ff, 0x800, 0xfffd,
                                      0xffff, 0x10000, 0x1f600, 0x10ffff, 0xd800, 0xdbff, 0xdc00, 0xdfff};
  for (int round = 0; round < 2000; ++round) {
    std::string escaped;
    const int n = static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) {
      char u[12];  // room for any 32-bit value the format is given
      const uint32_t cp = pool[rng() % pool.size()];
      if (cp > 0xffff) {  // as a pair of escapes
        const uint32_t v = cp - 0x10000;
        std::snprintf(u, sizeof u, "\\u%04x", 0xd800 + (v >> 10));
        escaped += u;
        std::snprintf(u, sizeof u, "\\u%04x", 0xdc00 + (v & 0x3ff));
      } else {
        std::snprintf(u, sizeof u, "\\u%04x", cp);
      }
      escaped += u;
    }
    const Json text = Json::parse("\"" + escaped + "\"");
    const Json message = Json::object({{"type", "done"}, {"stats", Json::object({{text.asString(), text}})}});
    const std::string line = encodeWorkerLine(message);
    EXPECT_TRUE(isStrictUtf8(line)) << escaped;
    const auto back = decodeWorkerLine(line);
    ASSERT_TRUE(back) << escaped;
    EXPECT_EQ(Json(*back), message) << escaped;
  }
  EXPECT_THROW(encodeWorkerLine(Json::object({{"type", "done"}, {"path", "/home/andr\xe9"}})), JsonEncodeError);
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
