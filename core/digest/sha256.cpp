/*
 * Hashes an in-memory buffer in one OpenSSL call and returns the digest as hex, throwing when
 * OpenSSL reports failure.
 */
#include "core/digest/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/digest/hex.h"

namespace ks {

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hexOf(md, len);
}

}  // namespace ks
