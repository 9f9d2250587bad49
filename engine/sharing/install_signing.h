// Signing with the install key kept in its store: submissions, registrations, and keeping the
// registration of the current key on its way.
#pragma once

#include <filesystem>
#include <optional>

#include "core/config/build_key_source.h"
#include "core/json/json.h"
#include "core/sharing/install_key_pair.h"
#include "engine/platform/install_key_store.h"

namespace ks {

// The stored key pair; a new seed is made and stored when the store has none (failures propagate).
InstallKeyPair installKeyPair(const InstallKeyStore& store);

Json signSubmission(const Json& submission, const std::optional<BuildKey>& buildKey, const InstallKeyStore& store);
Json signRegistration(const Json& identity, const std::optional<BuildKey>& buildKey, const InstallKeyStore& store);

// Queues a registration when the current key is neither registered nor waiting: a key the service
// bound to another machine is replaced first; a refusal stands unless it lacked the build HMAC that
// this build can add.
void ensureRegistration(const std::filesystem::path& dataDir, const Json& identity,
                        const std::optional<BuildKey>& buildKey, const InstallKeyStore& store);

// A new install key; queued submissions are signed again with it and refusals cleared. A queued
// file that cannot be signed again keeps its old signature.
void rotateInstallKey(const std::filesystem::path& dataDir, const std::optional<BuildKey>& buildKey,
                      const InstallKeyStore& store);

}  // namespace ks
