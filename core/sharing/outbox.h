// The share queue in <data folder>/outbox: queued signed submissions, the receipts of sent and
// refused ones, and what the receipts tell about a record.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace ks {

inline constexpr size_t kQueueLimit = 200;

std::filesystem::path outboxDir(const std::filesystem::path& dataDir);

// The outbox write: the JSON-safe copy of the value as Python's json.dumps writes it, through a
// temporary file renamed over the path; the folder is made when missing.
void _writeJson(const std::filesystem::path& path, const Json& value);

// A record id may name an outbox file: 1 to 128 letters, digits, "-", "_" or ".", not starting with ".".
bool isValidRecordId(std::string_view id);

using SubmissionBuilder = std::function<Json(const Json& record)>;
// Writes build(record) as <outbox>/<id>.json and keeps the newest 200 queued; nothing when
// notQueuedBecause gives a reason. Throws std::invalid_argument for an id that cannot name a file.
std::optional<std::filesystem::path> queueSubmission(const Json& record, const std::filesystem::path& dataDir,
                                                     const SubmissionBuilder& build);
// The regular files "*.json" directly in the outbox, oldest modification first.
std::vector<std::filesystem::path> pendingSubmissions(const std::filesystem::path& dataDir);

// "sent", "rejected", "queued" or nothing.
std::optional<std::string> submissionStatus(std::string_view id, const std::filesystem::path& dataDir);
// The receipt of a sent record; null when missing or unreadable.
Json sentReceipt(std::string_view id, const std::filesystem::path& dataDir);
// The first 12 characters in upper case as XXXX-XXXX-XXXX; nothing for a shorter text.
std::optional<std::string> verificationCodeOf(const std::optional<std::string>& digest);
// From the "receipt_sha256" of the service's answer, when that is 64 hex digits.
std::optional<std::string> sentVerificationCode(std::string_view id, const std::filesystem::path& dataDir);
// The public verification page of a sent record.
std::optional<std::string> resultUrl(std::string_view id, const std::filesystem::path& dataDir);
// The address the codes are appended to (a build setting).
std::string verifyPageBase();

}  // namespace ks
