/*
 * Signs and checks documents through their SHA-256 digest: the optional HMAC under the build key
 * and the signature under the install key both cover the digest's hex text, not the document
 * itself. Signing a submission uses the digest already stored in it, while a registration computes
 * its own. verifySubmission computes the digest again from the content and runs the checks against
 * that. A submission must therefore be complete before its digest is set, since a later change
 * outside the signature block no longer matches.
 */
#include "core/sharing/signing.h"

#include <openssl/crypto.h>

#include "core/config/build_config.h"
#include "core/digest/ed25519.h"
#include "core/encoding/base64.h"
#include "core/sharing/submission.h"

namespace ks {

namespace {

// The pointer leads into the object, so it holds only while that object lives and is not changed;
// null stands for a missing key or a value that is not a text.
const std::string* textAt(const Json& object, std::string_view key) {
  const Json* v = object.isObject() ? object.find(key) : nullptr;
  return v != nullptr && v->isString() ? &v->asString() : nullptr;
}

// Same length and every character equal; the comparison does not stop at the first difference.
bool sameText(const std::string& a, const std::string& b) {
  // The lengths must be compared first, because CRYPTO_memcmp reads the same number of bytes from
  // both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Json NoAttestation::attest() const { return Json::object({{"kind", "none"}}); }

std::string buildHmac(const BuildKey& key, std::string_view text) { return hmacSha256Hex(key, text); }

Json signSubmissionWith(const Json& submission, const std::optional<BuildKey>& buildKey, const InstallKeyPair& key) {
  const std::string* digest = textAt(submission, "payload_sha256");
  if (digest == nullptr) throw JsonTypeError("signing: the submission's \"payload_sha256\" is not a text");
  JsonObject block;
  block.set("scheme", kSignatureScheme);
  if (buildKey) block.set("build_hmac", buildHmac(*buildKey, *digest));
  block.set("install_pubkey", key.publicKeyBase64());
  block.set("install_sig", key.signBase64(*digest));
  block.set("attestation", NoAttestation().attest());
  Json out = submission;
  // An earlier block is dropped, so signing again replaces the signature; the digest does not
  // cover this field and stays right.
  out.asObject().erase("signature");
  out.set("signature", Json(std::move(block)));
  return out;
}

Json signRegistrationWith(const Json& identity, const std::optional<BuildKey>& buildKey, const InstallKeyPair& key) {
  JsonObject out;
  out.set("machine_id", identity.get("machine_id"));
  out.set("machine_id_scheme", identity.get("scheme"));
  out.set("install_pubkey", key.publicKeyBase64());
  // The digest covers exactly the three fields set so far. Moving a field across this line changes
  // what is signed.
  const std::string digest = payloadDigest(Json(out));
  out.set("registration_sha256", digest);
  // Without a build key the field is left out, not set to null; refusedUnsigned looks for that
  // absence in a rejected registration.
  if (buildKey) out.set("build_hmac", buildHmac(*buildKey, digest));
  out.set("install_sig", key.signBase64(digest));
  out.set("attestation", NoAttestation().attest());
  return Json(std::move(out));
}

Json verifySubmission(const Json& submission, const std::optional<BuildKey>& buildKey,
                      const std::optional<std::string>& publicKey) {
  // Works on a copy. Input that is not an object is checked as an empty one, so it ends as not
  // valid instead of throwing.
  Json rest = submission.isObject() ? submission : Json(JsonObject{});
  Json stored = rest.get("payload_sha256");
  Json sig = rest.get("signature");
  if (!sig.isObject()) sig = nullptr;
  // Both fields are taken out because the digest was made before either was added.
  rest.asObject().erase("payload_sha256");
  rest.asObject().erase("signature");
  const std::string digest = payloadDigest(rest);

  const bool digestOk = stored.isString() && stored.asString() == digest;
  const std::string* scheme = textAt(sig, "scheme");
  const bool schemeOk = scheme != nullptr && *scheme == kSignatureScheme;
  // Three outcomes: null when there is no build key to check with, else true or false. Only false
  // counts against "valid".
  Json hmac = nullptr;
  if (buildKey) {
    const std::string* given = textAt(sig, "build_hmac");
    hmac = given != nullptr && sameText(*given, buildHmac(*buildKey, digest));
  }
  const std::string* carried = textAt(sig, "install_pubkey");
  // A given key replaces the carried one completely, even when the two differ.
  const std::string* keyText = publicKey ? &*publicKey : carried;
  const std::string* sigText = textAt(sig, "install_sig");
  bool sigOk = false;
  if (keyText != nullptr && sigText != nullptr) {
    auto keyBytes = base64Decode(*keyText);
    auto sigBytes = base64Decode(*sigText);
    // Text that is not Base64 gives false here, not an error.
    sigOk = keyBytes && sigBytes && ed25519Verify(*keyBytes, digest, *sigBytes);
  }
  const bool trustedKey = publicKey.has_value();
  const bool valid = digestOk && schemeOk && sigOk && !(hmac.isBool() && !hmac.asBool()) && trustedKey;
  return Json::object({{"digest", digestOk},
                       {"scheme", schemeOk},
                       {"hmac", hmac},
                       {"install_sig", sigOk},
                       {"valid", valid},
                       {"key", trustedKey ? "given" : "document"}});
}

std::optional<BuildKey> decodeBuildKey(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  BuildKey key{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

}  // namespace ks
