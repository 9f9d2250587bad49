/*
 * Signs submissions and registrations with the key pair held in a store, and keeps the
 * registration of that key up to date. Both signing functions fetch the pair from the store on
 * each call, so a key written by a rotation is used by the next signature without being passed
 * along.
 */
#include "engine/sharing/install_signing.h"

#include "core/sharing/outbox.h"
#include "core/sharing/registration_state.h"
#include "core/files/whole_file.h"
#include "core/sharing/signing.h"

namespace ks {

InstallKeyPair installKeyPair(const InstallKeyStore& store) {
  if (auto seed = store.readSeed()) return InstallKeyPair::fromSeed(*seed);
  InstallKeyPair fresh = InstallKeyPair::generate();
  // Stored before it is returned: if the write throws, nothing gets signed with a key that the
  // next run could not find again.
  store.writeSeed(fresh.seed());
  return fresh;
}

Json signSubmission(const Json& submission, const std::optional<BuildKey>& buildKey, const InstallKeyStore& store) {
  // Checked before the store is touched, so a malformed submission does not cause a key to be
  // created.
  if (!submission.get("payload_sha256").isString()) {
    throw JsonTypeError("signing: the submission's \"payload_sha256\" is not a text");
  }
  return signSubmissionWith(submission, buildKey, installKeyPair(store));
}

Json signRegistration(const Json& identity, const std::optional<BuildKey>& buildKey, const InstallKeyStore& store) {
  return signRegistrationWith(identity, buildKey, installKeyPair(store));
}

void ensureRegistration(const std::filesystem::path& dataDir, const Json& identity,
                        const std::optional<BuildKey>& buildKey, const InstallKeyStore& store) {
  const std::string current = installKeyPair(store).publicKeyBase64();
  if (registeredOrQueuedKey(dataDir) == current) return;
  if (refusedKey(dataDir, true) == current) {
    rotateInstallKey(dataDir, buildKey, store);
  } else if (refusedKey(dataDir, false) == current) {
    if (!buildKey || !refusedUnsigned(dataDir)) return;
    clearRefusal(dataDir);
  }
  // Signed only at this point, so after a rotation the registration carries the new key, although
  // "current" still holds the old one.
  queueRegistration(dataDir, signRegistration(identity, buildKey, store));
}

void rotateInstallKey(const std::filesystem::path& dataDir, const std::optional<BuildKey>& buildKey,
                      const InstallKeyStore& store) {
  // The new seed has to be stored first, because signSubmission below reads the key back from the
  // store.
  store.writeSeed(InstallKeyPair::generate().seed());
  for (const auto& file : pendingSubmissions(dataDir)) {
    try {
      Json submission = Json::parse(readTextFile(file));
      if (!submission.isObject()) continue;
      submission.asObject().erase("signature");
      _writeJson(file, signSubmission(submission, buildKey, store));
    } catch (const std::exception&) {
      // Left as it was; the service judges it by its old signature.
    }
  }
  clearRefusal(dataDir);
}

}  // namespace ks
