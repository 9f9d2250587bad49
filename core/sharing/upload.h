// The upload pass: sends the install registration and then the queued submissions, oldest first,
// and files each answer in the outbox.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/config/build_config.h"
#include "core/json/json.h"

namespace ks {

struct UploadTally {
  int sent = 0;
  int rejected = 0;
  int failed = 0;
  int pending = 0;
  std::optional<std::string> reason;

  // {"sent", "rejected", "failed", "pending", "reason"}.
  Json toJson() const;
};

struct UploadOptions {
  // Per phase of each request: connection, sending, the response head, each response chunk.
  std::chrono::milliseconds timeout{10000};
  // The whole of one request.
  std::chrono::milliseconds deadline{40000};
  // Where a damaged queued file is told about; standard error when empty.
  std::function<void(const std::string&)> log{};
};

// (true, nothing) or (false, why nothing may be sent).
std::pair<bool, std::optional<std::string>> canSend(const std::filesystem::path& dataDir, const BuildConfig& config);
// https, or http to localhost, 127.0.0.1 or ::1; otherwise std::invalid_argument
// "results endpoint must be https: <address>".
void checkUrl(const std::string& address);
// The registration address: the last path segment "submissions" becomes "installs".
std::string installsUrl(const std::string& submissionsAddress);

// One pass; a second pass of this process while one runs sends nothing. A queued file that is not one
// JSON object is never sent: it moves to outbox/damaged and is logged. File-system failures
// propagate; files already handled keep their new state.
UploadTally flush(const std::filesystem::path& dataDir, const BuildConfig& config, const UploadOptions& options = {});

// "sharing off", "sharing on", or "sharing on · N queued" with the reason it waits.
std::string describeSharing(const std::filesystem::path& dataDir, const BuildConfig& config);

}  // namespace ks
