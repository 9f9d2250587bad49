/*
 * Creates an Ed25519 key pair and signs with it through OpenSSL. generate draws a random seed and
 * hands it to fromSeed, which derives the public half; the object stores just these two byte
 * arrays. sign rebuilds the OpenSSL private key from the seed on each call, and the Base64 forms
 * encode the raw bytes. OpenSSL failures surface as std::runtime_error.
 */
#include "core/sharing/install_key_pair.h"

#include "core/digest/openssl_handles.h"
#include "core/encoding/base64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ks {

namespace {

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

Pkey privateKey(const Ed25519Seed& seed) {
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!k) throw std::runtime_error("cannot make the Ed25519 install key");
  return k;
}

}  // namespace

InstallKeyPair InstallKeyPair::fromSeed(const Ed25519Seed& seed) {
  InstallKeyPair pair;
  pair.seed_ = seed;
  Pkey k = privateKey(seed);
  size_t len = pair.public_.size();
  // The length goes in as the buffer's capacity and comes back as the bytes written, so a key of
  // another size is refused.
  if (EVP_PKEY_get_raw_public_key(k.get(), pair.public_.data(), &len) != 1 || len != pair.public_.size()) {
    throw std::runtime_error("cannot derive the Ed25519 install public key");
  }
  return pair;
}

InstallKeyPair InstallKeyPair::generate() {
  Ed25519Seed seed;
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    throw std::runtime_error("the secure random source failed while making an install key");
  }
  return fromSeed(seed);
}

std::string InstallKeyPair::publicKeyBase64() const {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(public_.data()), public_.size()));
}

Ed25519Signature InstallKeyPair::sign(std::string_view message) const {
  Pkey k = privateKey(seed_);
  MdCtx ctx(EVP_MD_CTX_new());
  Ed25519Signature sig{};
  size_t len = sig.size();
  // No digest is named because Ed25519 does its own hashing, and the message must be passed whole
  // in one call, since the scheme has no piecewise update in this interface.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, bytes(message), message.size()) != 1 || len != sig.size()) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return sig;
}

std::string InstallKeyPair::signBase64(std::string_view message) const {
  Ed25519Signature sig = sign(message);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

}  // namespace ks
