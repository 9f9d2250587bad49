// Records and page probes shared by the report tests.
#pragma once

#include <string>

#include "core/json/json.h"
#include "core/sharing/outbox.h"
#include "core/files/whole_file.h"

namespace kst {

// Loads a report fixture by file name from under KS_SOURCE_DIR and offers plain substring probes
// for rendered text.
inline ks::Json reportFixture(const std::string& name) {
  return ks::Json::parse(ks::readTextFile(std::string(KS_SOURCE_DIR) + "/tests/fixtures/report/" + name));
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes behind the whole match, so "aa" counts once in "aaa"; part must not be
  // empty.
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

}  // namespace kst
