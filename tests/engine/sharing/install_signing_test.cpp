/*
 * Checks how submissions are signed with a per-install key and how that key gets registered with
 * the service. Each test queues records through the real key file and then reads the files left in
 * the outbox and installs folders. A registration's state is the name of its file: pending.json,
 * registered.json, conflict.json or rejected.json, the last two with an optional receipt. The
 * tests rename these files to act out the service's answer, then call ensureRegistration and look
 * at what it changed. One test runs the whole path instead, by flushing the queue to a loopback
 * server.
 */
#include "engine/sharing/install_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config/build_config.h"
#include "core/sharing/share_fixture.h"
#include "core/files/whole_file.h"
#include "core/sharing/signing.h"
#include "core/sharing/upload.h"
#include "engine/platform/machine_identity.h"
#include "engine/sharing/queue_signed_submission.h"
#include "servers/loopback_service.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;

// The signing side decodes this text and the loopback server is given the same text, so the HMACs
// made on one side can be checked on the other.
const char* kBuildKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class InstallSigningTest : public ks::test::ShareFixture {
 protected:
  // Each call builds a new store over the same folder, so a key that two signings share must have
  // come from the file and not from an object in memory.
  ks::FileInstallKeyStore store() const { return ks::platformInstallKeyStore(data.path().string()); }
  fs::path keyFile() const { return data.path() / "install_key"; }
  // Reads the key from the signature block of a queued file, which tells which key signed that
  // file, whatever key the store holds now.
  std::string pubkey(const fs::path& file) const {
    return Json::parse(ks::readTextFile(file)).at("signature").at("install_pubkey").asString();
  }
  // What the callers do after a run is kept: build, sign, queue, then make sure the key is registered.
  fs::path keep(const std::string& id, const std::optional<ks::BuildKey>& bk = std::nullopt) {
    auto path = ks::queueSignedSubmission(record(id), data.path(), identity(), bk, store());
    EXPECT_TRUE(path);
    return *path;
  }
};

TEST_F(InstallSigningTest, FirstSigningMakesAnOwnerOnlyKeyThatLaterSigningsReuse) {
  const fs::path a = keep("a");
  ASSERT_TRUE(fs::exists(keyFile()));
  struct stat st {};
  ::stat(keyFile().c_str(), &st);
  // The mask drops the file type bits that st_mode also carries and leaves the permission bits.
  // 0600 is read and write for the owner and nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ks::readTextFile(keyFile()).size(), 44u);
  const fs::path b = keep("b");
  EXPECT_EQ(pubkey(a), pubkey(b));
  // Nothing is uploaded in this test, so the key found here comes from the registration still
  // waiting in the queue.
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), pubkey(a));
  const Json s = Json::parse(ks::readTextFile(a));
  EXPECT_EQ(ks::verifySubmission(s, std::nullopt, pubkey(a)).at("valid"), Json(true));
}

TEST_F(InstallSigningTest, QueuedSubmissionIsUploadedAfterItsRegistrationAndBothVerify) {
  const auto bk = ks::decodeBuildKey(kBuildKeyHex);
  kstest::LoopbackService server(data.path() / "server", Json::object(), kBuildKeyHex);
  keep("rec-1", bk);
  const auto tally = ks::flush(data.path(), config(server.submissionsUrl()), {std::chrono::seconds(30)});
  // The server sees two requests, but the tally says one was sent: it counts submissions and
  // leaves the registration out.
  EXPECT_EQ(tally.toJson().dump(), R"({"sent":1,"rejected":0,"failed":0,"pending":0,"reason":null})");
  const auto log = server.requests();
  // An assertion that ends the test, because the next lines index both entries.
  ASSERT_EQ(log.size(), 2u);
  // The registration has to arrive first, since the submission is signed with the key that it
  // announces.
  EXPECT_EQ(log[0].at("path"), Json("/v1/installs"));
  EXPECT_EQ(log[1].at("path"), Json("/v1/submissions"));
  for (const Json& r : log) EXPECT_EQ(r.at("verified"), Json(true)) << r.dump();
  EXPECT_EQ(ks::submissionStatus("rec-1", data.path()), "sent");
  EXPECT_TRUE(ks::sentVerificationCode("rec-1", data.path()).has_value());
  EXPECT_EQ(ks::registeredKey(data.path()), ks::installKeyPair(store()).publicKeyBase64());
}

TEST_F(InstallSigningTest, ConflictRotatesTheKeyAndResignsTheQueue) {
  const fs::path a = keep("a");
  const std::string oldKey = pubkey(a);
  // Acts out a service that answered the registration with 409: the waiting file takes the
  // conflict name and gets a receipt with that status.
  fs::rename(installs() / "pending.json", installs() / "conflict.json");
  ks::test::writeFile(installs() / "conflict.receipt", R"({"status": 409, "response": ""})");
  ks::test::writeFile(installs() / "rejected.json", "{}");
  // A file in the outbox that cannot be parsed must neither stop the re-signing of the others nor
  // be changed by it.
  ks::test::writeFile(outbox() / "broken.json", "not json");
  ks::ensureRegistration(data.path(), identity(), std::nullopt, store());
  const std::string newKey = ks::installKeyPair(store()).publicKeyBase64();
  EXPECT_NE(newKey, oldKey);
  // The path is the same as before, so the submission was signed again in place and not queued a
  // second time.
  EXPECT_EQ(pubkey(a), newKey);
  EXPECT_EQ(ks::verifySubmission(Json::parse(ks::readTextFile(a)), std::nullopt, newKey).at("valid"), Json(true));
  EXPECT_EQ(ks::readTextFile(outbox() / "broken.json"), "not json");
  for (const char* f : {"conflict.json", "conflict.receipt", "rejected.json"}) EXPECT_FALSE(fs::exists(installs() / f));
  // The rotation also queued a registration for the new key. Without it the re-signed submissions
  // would carry a key the service has not been told about.
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), newKey);
}

TEST_F(InstallSigningTest, AnUnsignedRefusalIsRetriedOnlyByABuildWithAKey) {
  // Queued without a build key, so this registration carries no build_hmac.
  keep("a");
  const std::string key = ks::installKeyPair(store()).publicKeyBase64();
  fs::rename(installs() / "pending.json", installs() / "rejected.json");
  ks::test::writeFile(installs() / "rejected.receipt", R"({"status": 403, "response": ""})");
  // Still no build key: another try would send the same unsigned registration, so the refusal is
  // left in place.
  ks::ensureRegistration(data.path(), identity(), std::nullopt, store());
  EXPECT_FALSE(fs::exists(installs() / "pending.json"));
  EXPECT_TRUE(fs::exists(installs() / "rejected.json"));

  const auto bk = ks::decodeBuildKey(kBuildKeyHex);
  ks::ensureRegistration(data.path(), identity(), bk, store());
  EXPECT_FALSE(fs::exists(installs() / "rejected.json"));
  EXPECT_FALSE(fs::exists(installs() / "rejected.receipt"));
  const Json pending = Json::parse(ks::readTextFile(installs() / "pending.json"));
  // A 403 keeps the key, unlike the 409 above, which replaces it. Only the registration is made
  // anew, this time with the HMAC.
  EXPECT_EQ(pending.at("install_pubkey"), Json(key));
  EXPECT_TRUE(pending.contains("build_hmac"));

  // A refusal of a registration that carried the HMAC stands.
  fs::rename(installs() / "pending.json", installs() / "rejected.json");
  // The earlier receipt is gone and no new one is written, so the decision has to rest on the
  // refused registration, which now contains build_hmac.
  ks::ensureRegistration(data.path(), identity(), bk, store());
  EXPECT_FALSE(fs::exists(installs() / "pending.json"));
}

TEST_F(InstallSigningTest, ARegisteredKeyNeedsNothingEvenBesideOldRefusals) {
  keep("a");
  fs::rename(installs() / "pending.json", installs() / "registered.json");
  // The conflict names the very key that is registered. The registration wins: no new one is
  // queued and the old refusal is not even tidied away.
  ks::test::writeFile(installs() / "conflict.json", ks::readTextFile(installs() / "registered.json"));
  ks::ensureRegistration(data.path(), identity(), std::nullopt, store());
  EXPECT_FALSE(fs::exists(installs() / "pending.json"));
  EXPECT_TRUE(fs::exists(installs() / "conflict.json"));
}

TEST_F(InstallSigningTest, AKeyFileThatCannotBeRestrictedSignsNothing) {
  // The injected function stands in for the step that restricts the file's permissions and reports
  // an error each time, which a real file system would seldom do on demand.
  ks::FileInstallKeyStore failing(keyFile().string(), [](int, const std::string&) {
    return ks::PermissionOutcome{1, "denied"};
  });
  EXPECT_THROW(ks::signSubmission(ks::buildSubmission(record("a"), identity()), std::nullopt, failing),
               fs::filesystem_error);
  // Neither the key file nor its temporary file may stay behind, or a key with open permissions
  // would be left on disk.
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_FALSE(fs::exists(keyFile().string() + ".tmp"));
}

}  // namespace
