// A data folder with accepted terms, a fixed install key and helpers to queue signed submissions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/config/build_config.h"
#include "core/config/settings.h"
#include "core/results/temp_dir.h"
#include "core/sharing/outbox.h"
#include "core/sharing/registration_state.h"
#include "core/sharing/signing.h"
#include "core/sharing/submission.h"

namespace ks::test {

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and nothing queued by another.
class ShareFixture : public ::testing::Test {
 protected:
  // Accepted terms are the normal state. A test of the opposite clears the terms_accepted setting
  // afterwards.
  void SetUp() override { acceptTerms(data.path()); }

  // The seed bytes are 1, 8, 15 and so on up to 218, which fits a byte. With a fixed seed, Ed25519
  // gives the same key and signatures on each run.
  static InstallKeyPair key() {
    Ed25519Seed seed;
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(7 * i + 1);
    return InstallKeyPair::fromSeed(seed);
  }
  static Json identity() {
    return Json::object({{"machine_id", "00112233445566778899aabbccddeeff"}, {"scheme", "random/v1"}});
  }
  // Has no "config", so it is not taken for a quick run, which queueSubmission would leave out.
  static Json record(const std::string& id) {
    return Json::object({{"id", id},
                         {"schema", "kestrum.result/2"},
                         {"created", "2026-12-20T05:09:19+01:00"},
                         {"entries", Json::array({Json::object({{"workload", "w"}, {"stats", Json::object({{"ips", 10.5}})}})})}});
  }
  // Queues a signed submission whose file is `age` seconds old, so the queue order is fixed.
  std::filesystem::path queue(const std::string& id, int age = 0) {
    // queueSubmission gets the steps as a callback: build the payload, then sign it. No build key
    // is passed, so the signature has no build_hmac.
    auto path = queueSubmission(record(id), data.path(), [](const Json& r) {
      return signSubmissionWith(buildSubmission(r, identity()), std::nullopt, key());
    });
    EXPECT_TRUE(path.has_value());
    std::filesystem::last_write_time(*path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
    return *path;
  }
  // Signs with the same key and identity as queue(), so registration and submissions belong
  // together.
  void queueRegistrationNow() { queueRegistration(data.path(), signRegistrationWith(identity(), std::nullopt, key())); }
  static BuildConfig config(const std::string& url) {
    return BuildConfig(false, BuildEnv::dev, {{"KESTRUM_SUBMIT_URL", url}});
  }
  std::filesystem::path outbox() const { return outboxDir(data.path()); }
  std::filesystem::path installs() const { return installsDir(data.path()); }

  TempDir data;
};

}  // namespace ks::test
