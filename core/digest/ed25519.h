// Checking an Ed25519 signature against a raw 32-byte public key.
#pragma once

#include <string_view>

namespace ks {

// False for a key or signature of the wrong length or any failure of the check.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace ks
