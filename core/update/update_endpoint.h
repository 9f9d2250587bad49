// The build settings of the update feed: where it lives and the key that signs it. They sit in a
// file of their own so that a test build can link other values.
#pragma once

#include <string>

namespace ks {

// The feed base, ending in "/updates" (an https address; plain http only on a loopback host).
std::string updateFeedBase();
// The feed's Ed25519 public key: 32 bytes as 44 characters of standard Base64.
std::string updatePublicKey();

}  // namespace ks
