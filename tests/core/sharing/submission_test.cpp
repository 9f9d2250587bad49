/*
 * Turns sample result records into submissions and compares the outcome key by key: a whitelist
 * picks what is kept, odd values are dropped, emptied or nulled, and a digest over the rest seals
 * the payload. The digest has its own check against fixture values, as has the conversion of
 * creation times to UTC. The submission tests take a record, build it with one fixed identity and
 * compare the trimmed JSON. The closing test asks why a record is not queued; it keeps its state
 * in a temporary folder, so its later steps depend on the earlier ones.
 */
#include "core/sharing/submission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/config/settings.h"
#include "core/json/py_json.h"
#include "core/results/temp_dir.h"

namespace {

using ks::Json;

// A file that cannot be opened is not reported here: the stream yields nothing and the parser is
// handed an empty text.
Json readJson(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return Json::parse(s.str());
}

// Compared as a vector, the keys are checked for their order as well as their presence.
std::vector<std::string> keysOf(const Json& j) { return j.asObject().keys(); }

const Json kIdentity = Json::object({{"machine_id", "0123456789abcdef0123456789abcdef"}, {"scheme", "random/v1"}});

// Foreign keys sit beside wanted ones at several levels (hostname_secret, uuid, serial, data_dir),
// and some lists hold an element of the wrong type, such as "odd" among the GPUs. The expectations
// below spell out what is left of each, so a key added here may need a matching change there.
Json sampleRecord() {
  return Json::parse(R"({
    "schema": "kestrum.result/2", "id": "7d3f0c52-0c36-4a8e-9b1e-2f5d1c0e7a11", "app_version": "3.3.0",
    "score_version": 4, "created": "2026-03-01T00:30:00+01:00", "duration_s": 81.5,
    "suite": {"name": "standard", "version": "1.2"},
    "system": {"os": "linux", "cpu": "Ryzen", "hostname_secret": "x", "gpu": [{"name": "RTX", "vendor": "nvidia",
               "driver_version": "550", "uuid": "GPU-1"}, "odd"], "npu": "none"},
    "runtimes": {"onnxruntime": {"onnxruntime": "1.22.0", "cuda_driver": 13, "macos": true, "ios": null,
                 "providers": ["CPUExecutionProvider", 3], "ep_devices": ["cpu", {"name": "n", "vendor": "v",
                 "type": "gpu", "id": 7}, 5], "plugin_eps": [{"name": "p", "path": "/x"}, 1],
                 "android_runtime": {"build": "b", "serial": "s"}, "secret": "dropped"}, "bad": 3},
    "config": {"quick": false, "min_seconds": 2.0, "mode": "standard", "data_dir": "/home/x"},
    "targets": [{"id": "onnxruntime:cpu", "backend": "onnxruntime", "role": "cpu", "name": "CPU", "device": {"a": 1}}],
    "entries": [
      {"workload": "resnet50", "kind": "network", "target": "onnxruntime:cpu", "precision": "fp32",
       "extra": 1, "stats": {"ips": 812.25, "median_ms": 1.23, "error": "gone", "trace": [1],
                             "placement": {"source": "ort", "accel_pct": 100.0, "nodes": 12}}},
      {"workload": "bert", "skipped": "no int8 model"}
    ],
    "scores": {"headline": 1234.5, "_private": 1},
    "box": null,
    "verification": {"verified": true, "manifest": "m.json", "mismatched": [], "unhashed": []},
    "comparable": "yes"
  })");
}

TEST(PayloadDigest, EqualsPythonSortedCompactSha256) {
  // Fixture: /usr/bin/python3 tests/fixtures/make_sharing_fixtures.py
  const Json cases = readJson(std::string(KS_SOURCE_DIR) + "/tests/fixtures/sharing/digests.json");
  // Without this, a fixture that had lost its cases would let the loop pass without comparing
  // anything.
  ASSERT_GE(cases.size(), 5u);
  for (const Json& c : cases.asArray()) {
    EXPECT_EQ(ks::payloadDigest(c.at("value")), c.at("sha256").asString()) << c.at("value").dump();
  }
}

// The offset is subtracted to reach UTC: 00:30 at +01:00 becomes 23:30 on the day before, and
// 12:00 at -0530 becomes 17:30. The offset may be written with or without a colon. Fractional
// seconds, a bare Z, a missing offset and values that are not strings give null instead of an
// error.
TEST(UtcFromCreated, ConvertsOffsetsAndRefusesOtherForms) {
  struct Case {
    Json in;
    Json out;
  } cases[] = {
      {"2026-03-01T00:30:00+01:00", "2026-02-28T23:30:00Z"},
      {"2026-01-10T12:00:00-0530", "2026-01-10T17:30:00Z"},
      {"2024-12-31T23:59:59-01:00", "2025-01-01T00:59:59Z"},
      {"2026-13-01T00:00:00+00:00", "2027-01-01T00:00:00Z"},  // fields carry, as calendar arithmetic does
      {"2026-01-10T12:00:00.5+01:00", nullptr},
      {"2026-01-10T12:00:00Z", nullptr},
      {"2026-01-10T12:00:00", nullptr},
      {12, nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::utcFromCreated(c.in), c.out) << c.in.dump();
}

TEST(BuildSubmission, KeepsOnlyWhitelistedKeysInOrderAndSealsTheDigestLast) {
  const Json s = ks::buildSubmission(sampleRecord(), kIdentity);
  // The sample's box is null, and no box key appears in this list: a null box is left out, not
  // copied.
  EXPECT_EQ(keysOf(s), (std::vector<std::string>{"schema", "record_id", "machine_id", "machine_id_scheme",
                                                  "app_version", "score_version", "result_schema", "suite",
                                                  "created_utc", "duration_s", "system", "runtimes", "config",
                                                  "targets", "entries", "scores", "verification", "comparable",
                                                  "not_comparable_because", "payload_sha256"}));
  EXPECT_EQ(s.at("schema"), Json("kestrum.submission/1"));
  EXPECT_EQ(s.at("created_utc"), Json("2026-02-28T23:30:00Z"));
  // The string in the GPU list becomes an empty object instead of vanishing, so the list keeps its
  // length.
  EXPECT_EQ(s.at("system"), Json::parse(R"({"os": "linux", "cpu": "Ryzen", "gpu": [{"name": "RTX", "vendor": "nvidia",
                                          "driver_version": "550"}, {}], "npu": "none"})"));
  EXPECT_EQ(keysOf(s.at("system")), (std::vector<std::string>{"os", "cpu", "gpu", "npu"}));
  // Lists differ in how they treat a wrong element: the 3 in providers and the 5 in ep_devices
  // disappear, while the 1 in plugin_eps leaves an empty object. The runtime "bad" is dropped
  // whole because its value is a number.
  EXPECT_EQ(s.at("runtimes"), Json::parse(R"({"onnxruntime": {"onnxruntime": "1.22.0", "cuda_driver": 13,
      "providers": ["CPUExecutionProvider"], "ep_devices": ["cpu", {"name": "n", "vendor": "v", "type": "gpu"}],
      "plugin_eps": [{"name": "p"}, {}], "android_runtime": {"build": "b"}}})"));
  EXPECT_EQ(s.at("config"), Json::parse(R"({"quick": false, "min_seconds": 2.0})"));
  EXPECT_EQ(s.at("targets"), Json::parse(R"([{"id": "onnxruntime:cpu", "backend": "onnxruntime", "role": "cpu",
                                              "name": "CPU"}])"));
  const Json& e0 = s.at("entries")[0];
  EXPECT_EQ(keysOf(e0), (std::vector<std::string>{"workload", "kind", "target", "precision", "stats"}));
  // The error inside stats is dropped, although an error directly on an entry is kept, as the
  // scrubbing test shows.
  EXPECT_EQ(e0.at("stats"), Json::parse(R"({"ips": 812.25, "median_ms": 1.23, "placement":
                                            {"source": "ort", "accel_pct": 100.0}})"));
  // A skipped entry has no stats in the source but still gets the key, as null. Its missing kind,
  // target and precision are not filled in.
  EXPECT_EQ(s.at("entries")[1], Json::parse(R"({"workload": "bert", "skipped": "no int8 model", "stats": null})"));
  EXPECT_FALSE(s.at("scores").contains("_private"));
  EXPECT_EQ(s.at("verification"), Json::parse(R"({"verified": true, "manifest": "m.json"})"));
  // Comparable is judged by truthiness: the text "yes" gives true here, and the number 0 gives
  // false in the next test.
  EXPECT_EQ(s.at("comparable"), Json(true));
  EXPECT_EQ(s.at("not_comparable_because"), Json::array());

  // The digest cannot cover itself, so it is taken out of a copy and the remainder hashed. Any key
  // added to the submission after sealing would make the two differ.
  Json rest = s;
  rest.asObject().erase("payload_sha256");
  EXPECT_EQ(s.at("payload_sha256"), Json(ks::payloadDigest(rest)));
}

TEST(BuildSubmission, AbsentSourceKeysAreNullAndBoxOnlyWhenPresent) {
  Json r = Json::object({{"id", "r1"}, {"comparable", 0}});
  Json s = ks::buildSubmission(r, kIdentity);
  EXPECT_EQ(s.at("app_version"), Json());
  EXPECT_EQ(s.at("runtimes"), Json());
  // Unlike runtimes and app_version, an absent config becomes an empty object, not null.
  EXPECT_EQ(s.at("config"), Json::object());
  EXPECT_EQ(s.at("comparable"), Json(false));
  EXPECT_FALSE(s.contains("box"));

  r.set("box", "not an object");
  // A box that is present but not an object keeps its key with a null value, unlike the absent box
  // above.
  EXPECT_EQ(ks::buildSubmission(r, kIdentity).at("box"), Json());
  r.set("box", Json::parse(R"({"dgpu": {"cards": [{"target": "t", "unit": 0, "tops": 9}], "total_tops": 3,
                                        "attempts": [[{"tops": 1, "ips": 2, "window_s": 1, "x": 5}, 7], "no"]},
                               "skip": 1})"));
  // Whether tops is kept depends on where it stands: it is dropped from a card but kept in an
  // attempt. Inside an attempt the stray 7 turns into null, which holds its position, while the
  // attempt "no" is removed altogether.
  EXPECT_EQ(ks::buildSubmission(r, kIdentity).at("box"),
            Json::parse(R"({"dgpu": {"cards": [{"target": "t", "unit": 0}],
                                     "attempts": [[{"tops": 1, "ips": 2, "window_s": 1}, null]]}})"));
}

TEST(BuildSubmission, NonFiniteNumbersAreCleanedBeforeTheDigest) {
  Json r = sampleRecord();
  r["entries"][0]["stats"].set("drift", std::nan(""));
  r["scores"].set("headline", INFINITY);
  Json s = ks::buildSubmission(r, kIdentity);
  EXPECT_EQ(s.at("entries")[0].at("stats").at("drift"), Json());
  EXPECT_EQ(s.at("scores").at("headline"), Json());
  Json rest = s;
  rest.asObject().erase("payload_sha256");
  // This holds only if the digest is taken over the cleaned values, with null where NaN and
  // infinity stood.
  EXPECT_EQ(s.at("payload_sha256"), Json(ks::payloadDigest(rest)));
  EXPECT_EQ(ks::pyJsonDumps(s).find("NaN"), std::string::npos);
}

// A wrong container is an error where a wrong element in the GPU list is not: entries, targets,
// cards and attempts must be lists, and an entry must be an object.
TEST(BuildSubmission, MalformedListsAreTypeErrors) {
  const char* bad[] = {R"({"entries": {}})", R"({"targets": "x"})", R"({"entries": [3]})",
                       R"({"box": {"gpu": {"cards": {}}}})", R"({"box": {"gpu": {"attempts": 1}}})"};
  for (const char* b : bad) EXPECT_THROW(ks::buildSubmission(Json::parse(b), kIdentity), ks::JsonTypeError) << b;
}

TEST(BuildSubmission, ScrubsHomeAndPathsEverywhereAndTheUserOnlyInFreeText) {
  const char* oldHome = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned. After that the
  // pointer serves only to tell whether the variable was set.
  const std::string savedHome = oldHome ? oldHome : "";
  const char* oldUser = std::getenv("USER");
  const std::string savedUser = oldUser ? oldUser : "";
  ::setenv("HOME", "/home/alice", 1);
  ::setenv("USER", "alice", 1);
  Json r = Json::object({{"id", "r1"},
                         {"suite", Json::object({{"name", "alice's /home/alice/packs/p"}})},
                         {"entries", Json::array({Json::object(
                                         {{"workload", "w"}, {"error", "cannot open /home/alice/packs/x.onnx: denied (alice)"}})})}});
  Json s = ks::buildSubmission(r, kIdentity);
  // The path is cut to its last part, x.onnx, and the user name left in the free text is replaced.
  EXPECT_EQ(s.at("entries")[0].at("error"), Json("cannot open x.onnx: denied (<redacted>)"));
  // A suite name does not count as free text, so "alice's" stays while the path still shrinks to
  // "p".
  EXPECT_EQ(s.at("suite").at("name"), Json("alice's p"));
  // A variable that was unset before is unset again, not left as an empty one. The checks above
  // are EXPECTs, so a mismatch still reaches this restore.
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
  if (oldUser) ::setenv("USER", savedUser.c_str(), 1); else ::unsetenv("USER");
}

// Records that break two rules pin the order: stopped comes before quick, and diagnostics before
// quick. The terms and the sharing setting are looked at after these.
TEST(NotQueuedBecause, FirstRuleThatHoldsGivesTheReason) {
  ks::test::TempDir data;
  const Json stoppedQuick = Json::parse(R"({"stopped": true, "config": {"quick": true}})");
  const Json diagQuick = Json::parse(R"({"config": {"mode": "diagnostics", "quick": true}})");
  // A config that is not an object trips none of the config rules, so this record reaches the
  // later ones.
  const Json plain = Json::parse(R"({"config": "odd"})");
  EXPECT_EQ(ks::notQueuedBecause(stoppedQuick, data.path()), "stopped run");
  EXPECT_EQ(ks::notQueuedBecause(diagQuick, data.path()), "diagnostics run");
  EXPECT_EQ(ks::notQueuedBecause(Json::parse(R"({"config": {"quick": 1}})"), data.path()), "quick run");
  EXPECT_EQ(ks::notQueuedBecause(plain, data.path()), "terms not accepted");
  // Acceptance is stored in the data folder, so the same record passes from here on; no value
  // means it may be queued.
  ks::acceptTerms(data.path());
  EXPECT_EQ(ks::notQueuedBecause(plain, data.path()), std::nullopt);
  // The text "true" is not the boolean true, and the rule reads it as sharing being off.
  ks::setSetting("share_results", "true", data.path());
  EXPECT_EQ(ks::notQueuedBecause(plain, data.path()), "sharing off");
}

}  // namespace
