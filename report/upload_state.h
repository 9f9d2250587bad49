// Where a record's submission stands in the share queue, as the report shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ks::report {

struct UploadState {
  std::string status;                        // "sent", "rejected" or "queued"
  std::optional<std::string> receiptDigest;  // the service's "receipt_sha256" of a sent submission

  // XXXX-XXXX-XXXX from the digest; none without one of at least 12 characters.
  std::optional<std::string> verificationCode() const;
  // The public verification page of a sent submission with a code.
  std::optional<std::string> url() const;
};

// None when the record was never queued. A malformed receipt only loses the digest.
std::optional<UploadState> uploadStateOf(const std::string& recordId, const std::filesystem::path& dataDir);

}  // namespace ks::report
