// A signed submission as sign-check reads it (a file holding one JSON object with a "signature"
// block and a "payload_sha256" text): any file gets a verdict, never a crash, and "valid" needs the
// trusted key, a true digest and scheme, a matching HMAC and the install signature, which the test
// key of tests/fixtures/sharing made for one digest only.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/json/py_text.h"
#include "core/files/whole_file.h"
#include "core/sharing/signing.h"
#include "tests/fuzz/fuzz_temp.h"

namespace {

// tests/fixtures/sharing/test_build_key.txt, test_install_pubkey.txt and the digest the key signed.
constexpr const char* kBuildKey = "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283";
constexpr const char* kPublicKey = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";
constexpr const char* kSigned = "de0674dea0736f2c48fc438e9c6932fd5b34361c1c20c5171557f8c5265996aa";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = ksfuzz::tempDir() / "submission.json";
  ksfuzz::writeFile(file, ksfuzz::text(data, size));
  ks::Json doc;
  try {
    doc = ks::Json::parse(ks::readTextFile(file));
  } catch (const ks::JsonParseError&) {
    return 0;
  }
  if (!doc.isObject()) return 0;
  const ks::Json signature = doc.get("signature");
  if (!signature.isObject() || !doc.get("payload_sha256").isString()) return 0;
  const auto buildKey = ks::decodeBuildKey(kBuildKey);
  if (!buildKey) std::abort();
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(kPublicKey)}) {
    for (const auto& hmacKey : {std::optional<ks::BuildKey>(), buildKey}) {
      const ks::Json r = ks::verifySubmission(doc, hmacKey, key);
      for (const char* part : {"digest", "scheme", "install_sig", "valid"})
        if (!r.get(part).isBool()) std::abort();
      if (r.get("hmac").isNull() == hmacKey.has_value()) std::abort();
      if (r.get("valid") != ks::Json(true)) continue;
      if (!key || r.get("digest") != ks::Json(true) || r.get("scheme") != ks::Json(true) ||
          r.get("install_sig") != ks::Json(true) || r.get("hmac") == ks::Json(false))
        std::abort();
      if (doc.get("payload_sha256") != ks::Json(kSigned)) std::abort();
    }
  }
  const ks::Json attestation = signature.get("attestation");
  (void)(attestation.isObject() ? ks::pyStr(attestation.get("kind")) : "missing");
  return 0;
}
