/*
 * Checks the one call that takes a finished record to the outbox: decide whether it may be shared,
 * sign it, queue it, then register the key. The order matters, and the tests prove it by what is
 * left behind. A record that may not be shared does not touch the key store, and a failure at one
 * step keeps the results of the steps before it. A key store in memory replaces the key file, so a
 * test can count reads, refuse them and see whether a key was made.
 */
#include "engine/sharing/queue_signed_submission.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>

#include "core/config/settings.h"
#include "core/files/whole_file.h"
#include "core/sharing/share_fixture.h"
#include "core/sharing/signing.h"
#include "engine/sharing/install_signing.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::ShareStep;

// A key store in memory that can refuse to be read, and counts the reads.
struct MemoryKeyStore : ks::InstallKeyStore {
  bool refuse = false;
  // Mutable, like the seed, because the store's interface is const while the tests need to record
  // what was done through it.
  mutable int reads = 0;
  // Empty until a key is written, so has_value() tells whether signing got as far as making one.
  mutable std::optional<ks::InstallSeed> seed;
  std::optional<ks::InstallSeed> readSeed() const override {
    // Counted before the refusal, so a read that throws is counted too.
    ++reads;
    if (refuse) throw std::runtime_error("the key store is locked");
    return seed;
  }
  void writeSeed(const ks::InstallSeed& s) const override { seed = s; }
};

class QueueSignedSubmissionTest : public ks::test::ShareFixture {
 protected:
  // Passes the member store itself, so a test can set it up beforehand and inspect it afterwards.
  std::optional<fs::path> share(const Json& rec) {
    return ks::queueSignedSubmission(rec, data.path(), identity(), std::nullopt, store);
  }
  std::string currentKey() const { return ks::installKeyPair(store).publicKeyBase64(); }
  MemoryKeyStore store;
};

TEST_F(QueueSignedSubmissionTest, QueuesTheSubmissionSignedByTheStoredKeyAndRegistersThatKey) {
  const auto a = share(record("rec-a"));
  ASSERT_TRUE(a);
  // The outbox file takes its name from the record's id, which is why the id must be usable as a
  // file name.
  EXPECT_EQ(*a, outbox() / "rec-a.json");
  const Json queued = Json::parse(ks::readTextFile(*a));
  EXPECT_EQ(queued.at("signature").at("install_pubkey"), Json(currentKey()));
  EXPECT_EQ(ks::verifySubmission(queued, std::nullopt, currentKey()).at("valid"), Json(true));
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), currentKey());

  // A later record reuses the key; its registration is already on its way.
  const std::string key = currentKey();
  ASSERT_TRUE(share(record("rec-b")));
  EXPECT_EQ(Json::parse(ks::readTextFile(outbox() / "rec-b.json")).at("signature").at("install_pubkey"), Json(key));
  // The second share must leave the registration alone: the key is the same, so the one queued for
  // the first record still serves.
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), key);
}

// One reason not to queue a record. The change also gets the data folder, because a reason can lie
// in the settings there and not in the record.
struct NotQueued {
  const char* name;
  std::function<Json(Json, const fs::path& data)> change;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const NotQueued& c, std::ostream* os) { *os << c.name; }

class NotQueuedTest : public QueueSignedSubmissionTest, public ::testing::WithParamInterface<NotQueued> {};

TEST_P(NotQueuedTest, ARecordThatMayNotBeQueuedIsNeitherSignedNorWritten) {
  EXPECT_FALSE(share(GetParam().change(record("rec-1"), data.path())));
  // Zero reads show that the decision comes before signing, so a user who does not share never
  // gets a key made.
  EXPECT_EQ(store.reads, 0) << "no key was asked for";
  EXPECT_FALSE(store.seed);
  // Not even the folder is created.
  EXPECT_FALSE(fs::exists(outbox()));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, NotQueuedTest,
    ::testing::Values(
        NotQueued{"quick", [](Json r, const fs::path&) { r.asObject()["config"] = Json::object({{"quick", true}}); return r; }},
        NotQueued{"stopped", [](Json r, const fs::path&) { r.asObject()["stopped"] = Json(true); return r; }},
        NotQueued{"sharing_off",
                  [](Json r, const fs::path& data) {
                    // The record goes back unchanged here; only the setting stops it.
                    ks::setSetting("share_results", false, data);
                    return r;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failing step names itself with its own text and leaves only what the steps before it wrote.
struct FailingStep {
  const char* name;
  std::function<void(MemoryKeyStore& store, const fs::path& installs)> prepare;
  // Usually a plain id, but one case uses it as the cause of the failure.
  std::string id;
  ShareStep step;
  std::string what;  // a part of the failure text
  // Whether signing had already stored a key when the step failed.
  bool keyMade;
  // Whether the submission had already reached the outbox when the step failed.
  bool queued;
};

void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }

class FailingStepTest : public QueueSignedSubmissionTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingStepTest, AFailingStepIsNamedAndLeavesOnlyWhatCameBefore) {
  const FailingStep& c = GetParam();
  c.prepare(store, installs());
  try {
    share(record(c.id));
    // Reached only if share() returned normally. An exception of another type is not caught below,
    // and GoogleTest then reports it as a failure of the test.
    ADD_FAILURE() << "no failure";
  } catch (const ks::ShareStepFailure& e) {
    EXPECT_EQ(e.step, c.step);
    EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
  }
  EXPECT_EQ(store.seed.has_value(), c.keyMade);
  EXPECT_EQ(fs::exists(outbox() / "rec-1.json"), c.queued);
  // Counts the queue as well as checking the one name, so a submission written under some other
  // name would also show.
  EXPECT_EQ(ks::pendingSubmissions(data.path()).size(), c.queued ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStepTest,
    ::testing::Values(
        FailingStep{"unreadable_key_store", [](MemoryKeyStore& s, const fs::path&) { s.refuse = true; }, "rec-1",
                    ShareStep::sign, "the key store is locked", false, false},
        // Signed before queueing: the id is refused once the key exists.
        FailingStep{"id_names_no_file", [](MemoryKeyStore&, const fs::path&) {}, "../rec-1", ShareStep::queue,
                    "cannot name an outbox file", true, false},
        FailingStep{"pending_registration_not_an_object",
                    [](MemoryKeyStore&, const fs::path& installs) {
                      fs::create_directories(installs);
                      // Valid JSON of the wrong kind, so the failure comes from the check for an
                      // object and not from the parser. Registration is the last step, so the key
                      // and the queued submission both remain.
                      ks::test::writeFile(installs / "pending.json", "[]");
                    },
                    "rec-1", ShareStep::registerKey, "not an object", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
