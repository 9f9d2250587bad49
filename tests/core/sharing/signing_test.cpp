/*
 * Checks the signing and verifying of submissions and registrations, down to the Ed25519, base64
 * and build key helpers they rest on. A document is first sealed with a digest of its content,
 * then an optional HMAC under the build key and a signature under the install key are added.
 * verifySubmission reports on each part separately and calls the whole valid only under a key the
 * caller supplies. Fixed seeds make every key and signature here repeatable.
 */
#include "core/sharing/signing.h"

#include <gtest/gtest.h>

#include "core/digest/ed25519.h"
#include "core/encoding/base64.h"
#include "core/sharing/submission.h"

namespace {

using ks::Json;

// Different start values give different keys: keyOf(1) begins 1, 4, 7 and keyOf(9) begins 9, 12,
// 15. Tests use this to play two separate signers.
ks::InstallKeyPair keyOf(uint8_t first) {
  ks::Ed25519Seed seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + 3 * i);
  return ks::InstallKeyPair::fromSeed(seed);
}

// Plain counting bytes, so the HMAC can be computed again from the same key in the checks.
ks::BuildKey buildKey() {
  ks::BuildKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

// The digest is taken before it is stored, as it cannot cover itself. Content added after that
// line would no longer match it.
Json sealed() {
  Json s = Json::object({{"schema", "kestrum.submission/1"}, {"record_id", "r1"}, {"machine_id", "m"},
                         {"entries", Json::array({Json::object({{"workload", "w"}, {"stats", nullptr}})})}});
  s.set("payload_sha256", ks::payloadDigest(s));
  return s;
}

// A known answer from outside the project: a signer and verifier that were wrong in the same way
// would pass the other tests but not this one.
TEST(Ed25519, MatchesTheRfc8032TestVector) {
  // RFC 8032 section 7.1, TEST 1 (empty message).
  ks::Ed25519Seed seed;
  const char* hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  // Two hex digits make one byte, so "9d" gives 157 for the first.
  for (size_t i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  const auto pair = ks::InstallKeyPair::fromSeed(seed);
  EXPECT_EQ(pair.publicKeyBase64(), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  EXPECT_EQ(pair.signBase64(""),
            "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
}

// The signature goes in after the digest, and the keys inside it have a fixed order.
TEST(SignSubmission, AddsTheSignatureBlockLastInItsKeyOrder) {
  const auto key = keyOf(1);
  const Json s = ks::signSubmissionWith(sealed(), buildKey(), key);
  std::vector<std::string> keys = s.asObject().keys();
  EXPECT_EQ(keys.back(), "signature");
  EXPECT_EQ(keys[keys.size() - 2], "payload_sha256");
  const Json& sig = s.at("signature");
  EXPECT_EQ(sig.asObject().keys(),
            (std::vector<std::string>{"scheme", "build_hmac", "install_pubkey", "install_sig", "attestation"}));
  EXPECT_EQ(sig.at("scheme"), Json("kestrum-sig/v1"));
  // Base64 turns every started group of 3 bytes into 4 characters: a 32-byte key gives 11 groups
  // and 44 characters, a 64-byte signature 22 groups and 88.
  EXPECT_EQ(sig.at("install_pubkey").asString().size(), 44u);
  EXPECT_EQ(sig.at("install_sig").asString().size(), 88u);
  EXPECT_EQ(sig.at("attestation"), Json::object({{"kind", "none"}}));
  // Without a build key the field is left out, not set to null.
  EXPECT_FALSE(ks::signSubmissionWith(sealed(), std::nullopt, key).at("signature").contains("build_hmac"));
  // The digest must be a string, since it is what gets signed.
  EXPECT_THROW(ks::signSubmissionWith(Json::object({{"payload_sha256", 3}}), std::nullopt, key), ks::JsonTypeError);
}

// Separates "the signature fits" from "valid": the second also needs a key given by the caller.
TEST(VerifySubmission, ValidOnlyUnderATrustedKey) {
  const auto key = keyOf(1);
  const std::string pub = key.publicKeyBase64();
  const Json signedSub = ks::signSubmissionWith(sealed(), buildKey(), key);
  // Dumps the verdict to text, so each check covers all fields at once, including their order.
  auto verdict = [&](const Json& s, std::optional<ks::BuildKey> bk, std::optional<std::string> pk) {
    return ks::verifySubmission(s, bk, pk).dump();
  };
  EXPECT_EQ(verdict(signedSub, buildKey(), pub),
            R"({"digest":true,"scheme":true,"hmac":true,"install_sig":true,"valid":true,"key":"given"})");
  // With no build key there is nothing to check the HMAC against, so it is null, not false, and
  // does not stop the document from being valid.
  EXPECT_EQ(verdict(signedSub, std::nullopt, pub),
            R"({"digest":true,"scheme":true,"hmac":null,"install_sig":true,"valid":true,"key":"given"})");
  // Self-consistent under the key it carries, but that proves nothing about who signed it.
  EXPECT_EQ(verdict(signedSub, std::nullopt, std::nullopt),
            R"({"digest":true,"scheme":true,"hmac":null,"install_sig":true,"valid":false,"key":"document"})");
  // Re-signed by someone else with their own key: consistent, yet not valid under ours.
  const Json forged = ks::signSubmissionWith(sealed(), std::nullopt, keyOf(9));
  EXPECT_EQ(verdict(forged, std::nullopt, pub),
            R"({"digest":true,"scheme":true,"hmac":null,"install_sig":false,"valid":false,"key":"given"})");

  Json changed = signedSub;
  // Changes one entry in place and leaves digest and signatures as they were. All three checks
  // turn false, so the HMAC and the signature cannot pass on a stale digest.
  changed["entries"][0].set("workload", "other");
  EXPECT_EQ(verdict(changed, buildKey(), pub),
            R"({"digest":false,"scheme":true,"hmac":false,"install_sig":false,"valid":false,"key":"given"})");

  // The HMAC is compared as text with its case: the same hex digits in capitals do not match.
  Json upper = signedSub;
  std::string h = upper.at("signature").at("build_hmac").asString();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["signature"].set("build_hmac", h);
  EXPECT_EQ(ks::verifySubmission(upper, buildKey(), pub).at("hmac"), Json(false));
  // Without a build HMAC and a key given: hmac false.
  EXPECT_EQ(ks::verifySubmission(ks::signSubmissionWith(sealed(), std::nullopt, key), buildKey(), pub).at("hmac"),
            Json(false));
  // Malformed documents never throw.
  for (const char* bad : {"3", "{}", R"({"signature": 1})", R"({"signature": {"install_pubkey": "%%", "install_sig": 1}})"}) {
    EXPECT_EQ(ks::verifySubmission(Json::parse(bad), buildKey(), std::nullopt).at("valid"), Json(false)) << bad;
  }
}

// The identity's "scheme" appears as "machine_id_scheme" in the registration, and the digest is
// built from that name.
TEST(SignRegistration, DigestCoversExactlyTheThreeKeysSorted) {
  const auto key = keyOf(4);
  const Json id = Json::object({{"machine_id", "abc"}, {"scheme", "random/v1"}});
  const Json reg = ks::signRegistrationWith(id, buildKey(), key);
  EXPECT_EQ(reg.asObject().keys(),
            (std::vector<std::string>{"machine_id", "machine_id_scheme", "install_pubkey", "registration_sha256",
                                      "build_hmac", "install_sig", "attestation"}));
  // The same three values in another order. An equal digest shows that key order does not matter
  // and that no further field is included.
  const Json reordered = Json::object({{"install_pubkey", key.publicKeyBase64()},
                                       {"machine_id_scheme", "random/v1"},
                                       {"machine_id", "abc"}});
  EXPECT_EQ(reg.at("registration_sha256"), Json(ks::payloadDigest(reordered)));
  // HMAC and signature both cover the text of the digest, not the document itself.
  EXPECT_EQ(reg.at("build_hmac"), Json(ks::buildHmac(buildKey(), reg.at("registration_sha256").asString())));
  auto sig = ks::base64Decode(reg.at("install_sig").asString());
  // ASSERT, because the next line dereferences the decoded signature.
  ASSERT_TRUE(sig);
  EXPECT_TRUE(ks::ed25519Verify(*ks::base64Decode(key.publicKeyBase64()), reg.at("registration_sha256").asString(), *sig));
  EXPECT_FALSE(ks::signRegistrationWith(id, std::nullopt, key).contains("build_hmac"));
}

// Nothing is trimmed or converted: capitals, one digit more or less, a trailing newline and a
// letter past f are all refused. "0f" at the start gives 15 as the first byte.
TEST(DecodeBuildKey, OnlySixtyFourLowerCaseHexDigits) {
  const std::string good(64, 'a');
  ASSERT_TRUE(ks::decodeBuildKey(good));
  EXPECT_EQ((*ks::decodeBuildKey("0f" + std::string(62, '0')))[0], 0x0f);
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), good + "\n",
                                 std::string(63, 'a') + "g"}) {
    EXPECT_EQ(ks::decodeBuildKey(bad), std::nullopt) << bad;
  }
}

// Two bytes need one "=" and three need none. Missing or misplaced padding, spaces, two texts
// joined together, padding alone and foreign characters all give no value instead of a partial
// result.
TEST(Base64, StrictDecoding) {
  EXPECT_EQ(ks::base64Encode("ab"), "YWI=");
  EXPECT_EQ(ks::base64Decode("YWI="), "ab");
  EXPECT_EQ(ks::base64Decode("YWJj"), "abc");
  for (const char* bad : {"YWI", "YW=I", "Y WI=", "YWI=YWI=", "====", "YWI*"}) {
    EXPECT_EQ(ks::base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
