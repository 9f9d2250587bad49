// The feed's ".sig" file as the feed check reads it (UTF-8 text, trimmed, Base64 Ed25519): any bytes
// are a verdict, never a crash, and only the one true signature of the feed passes. The key pair
// comes from a fixed seed; seeds/make_seeds.py signs the same feed with it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/encoding/ascii_text.h"
#include "core/encoding/base64.h"
#include "core/http/http_post.h"
#include "core/sharing/install_key_pair.h"
#include "core/update/update_feed.h"
#include "tests/fuzz/fuzz_temp.h"

namespace {

constexpr const char* kFeed =
    "<rss><channel><item><sparkle:shortVersionString>9.0.0</sparkle:shortVersionString>"
    "<enclosure url=\"https://kestrum.app/u.tar\" length=\"10\"/></item></channel></rss>\n";

const ks::InstallKeyPair& signer() {
  static const ks::InstallKeyPair key = [] {
    ks::Ed25519Seed seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
    return ks::InstallKeyPair::fromSeed(seed);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sig = ksfuzz::text(data, size);
  if (ks::decodeUtf8Replacing(sig) != sig) return 0;  // the feed check refuses it before this
  const auto& pub = signer().publicKey();
  const std::string key = ks::base64Encode(std::string(pub.begin(), pub.end()));
  const std::string trimmed = ks::trim(std::string(sig));
  const bool ok = ks::verifyUpdateSignature(kFeed, trimmed, key);
  if (ok) {
    // Ed25519 signatures are not malleable in OpenSSL: a passing text decodes to the one signature.
    const auto want = signer().sign(kFeed);
    const auto got = ks::base64Decode(trimmed);
    if (!got || *got != std::string(want.begin(), want.end())) std::abort();
  }
  (void)ks::verifyUpdateSignature("other", trimmed, key);
  return 0;
}
