// The signature block of a submission and the install registration, made with a given install key
// pair, and the check of a signed submission.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/build_key_source.h"
#include "core/json/json.h"
#include "core/sharing/install_key_pair.h"

namespace ks {

inline constexpr const char* kSignatureScheme = "kestrum-sig/v1";

class AttestationProvider {
 public:
  virtual ~AttestationProvider() = default;
  virtual Json attest() const = 0;
};

// {"kind": "none"}: this system has no platform attestation.
class NoAttestation : public AttestationProvider {
 public:
  Json attest() const override;
};

// Lower-case hex HMAC-SHA256 of the text under the build key.
std::string buildHmac(const BuildKey& key, std::string_view text);

// A copy of the submission followed by its "signature" block. Throws JsonTypeError when
// "payload_sha256" is not a text.
Json signSubmissionWith(const Json& submission, const std::optional<BuildKey>& buildKey, const InstallKeyPair& key);
// The registration binding the key's public half to the identity {"machine_id", "scheme"}.
Json signRegistrationWith(const Json& identity, const std::optional<BuildKey>& buildKey, const InstallKeyPair& key);

// {"digest", "scheme", "hmac", "install_sig", "valid", "key"}. `publicKey` is a key the caller trusts
// (given by the user, or the one registered for this install). Without it the signature can only be
// checked under the key the document carries itself, which shows that the document is
// self-consistent but not who made it: "key" is then "document" and "valid" is false.
Json verifySubmission(const Json& submission, const std::optional<BuildKey>& buildKey,
                      const std::optional<std::string>& publicKey);

// 64 lower-case hex digits as 32 bytes; nothing for any other text.
std::optional<BuildKey> decodeBuildKey(std::string_view text);

}  // namespace ks
