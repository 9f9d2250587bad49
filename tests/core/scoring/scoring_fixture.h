// Inputs and expected texts made by tests/fixtures/make_scoring_fixtures.py.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/scoring/scoring_suite.h"

namespace ks::test {

// The path starts at KS_SOURCE_DIR, so the working directory of the test run does not matter.
// Binary mode keeps line endings as stored, which the byte-for-byte comparisons need. A missing
// file throws with its path.
inline std::string scoringFixtureText(const std::string& name) {
  const std::string path = std::string(KS_SOURCE_DIR) + "/tests/fixtures/scoring/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Json scoringFixture(const std::string& name) { return Json::parse(scoringFixtureText(name)); }

// Null flops or tokens leave the field unset rather than zero.
inline ScoringSuite suiteOf(const Json& suite) {
  ScoringSuite s;
  for (const Json& w : suite.at("workloads").asArray()) {
    ScoringWorkload x;
    x.id = w.at("id").asString();
    if (!w.at("flops").isNull()) x.flops = w.at("flops").asDouble();
    if (!w.at("tokens").isNull()) x.tokensPerInference = w.at("tokens").asInt();
    x.scored = w.at("scored").asBool();
    x.peak = w.at("peak").asBool();
    x.large = w.at("large").asBool();
    x.hasEval = w.at("has_eval").asBool();
    s.workloads.push_back(x);
  }
  return s;
}

// Keeps the order of the fixture, which affects results: on equal peaks the first target wins. The
// braces fill id, role and name by position.
inline std::vector<ScoringTarget> targetsOf(const Json& targets) {
  std::vector<ScoringTarget> out;
  for (const Json& t : targets.asArray())
    out.push_back({t.at("id").asString(), t.at("role").asString(), t.at("name").asString()});
  return out;
}

}  // namespace ks::test
