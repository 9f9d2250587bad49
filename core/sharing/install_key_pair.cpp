#include "core/sharing/install_key_pair.h"

#include "core/encoding/base64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ks {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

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

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!k || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}



std::string sha256Hex(std::string_view in) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace ks
