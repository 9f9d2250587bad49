// The files of the install registration in <data folder>/outbox/installs/.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

std::filesystem::path installsDir(const std::filesystem::path& dataDir);

// The "install_pubkey" of registered.json, else of pending.json. A file that is not valid JSON is
// skipped; an unreadable one, or JSON that is not an object, throws.
std::optional<std::string> registeredOrQueuedKey(const std::filesystem::path& dataDir);
// The "install_pubkey" of registered.json only: the key the service accepted. Never fails.
std::optional<std::string> registeredKey(const std::filesystem::path& dataDir);
// Writes pending.json, replacing an earlier one.
void queueRegistration(const std::filesystem::path& dataDir, const Json& registration);
// The "install_pubkey" of conflict.json (conflict) or rejected.json; any failure gives nothing.
std::optional<std::string> refusedKey(const std::filesystem::path& dataDir, bool conflict);
// rejected.json holds an object without "build_hmac". Never fails.
bool refusedUnsigned(const std::filesystem::path& dataDir);
// Deletes the conflict and rejection files.
void clearRefusal(const std::filesystem::path& dataDir);
// Why no submission may be sent now, or nothing.
std::optional<std::string> registrationProblem(const std::filesystem::path& dataDir);

}  // namespace ks
