// Loads the expected Python texts made by tests/fixtures/make_text_fixtures.py.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/json.h"

namespace ks::test {

inline Json loadTextFixture(const std::string& name) {
  const std::string path = std::string(KS_SOURCE_DIR) + "/tests/fixtures/text/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

// The fixtures carry doubles as their bit patterns in hex.
inline double doubleFromBits(const std::string& hex) {
  uint64_t b = std::stoull(hex, nullptr, 16);
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

}  // namespace ks::test
