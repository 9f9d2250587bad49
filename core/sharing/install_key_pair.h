// The install key: an Ed25519 key pair derived from a 32-byte seed, and the Base64 texts in which
// its public half and its signatures travel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

using Ed25519Seed = std::array<uint8_t, 32>;
using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

class InstallKeyPair {
 public:
  static InstallKeyPair fromSeed(const Ed25519Seed& seed);
  // A fresh seed from OpenSSL's secure random source.
  static InstallKeyPair generate();

  const Ed25519Seed& seed() const { return seed_; }
  const Ed25519PublicKey& publicKey() const { return public_; }
  std::string publicKeyBase64() const;
  Ed25519Signature sign(std::string_view message) const;
  std::string signBase64(std::string_view message) const;

 private:
  Ed25519Seed seed_{};
  Ed25519PublicKey public_{};
};

}  // namespace ks
