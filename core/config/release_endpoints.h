// Where a release build downloads from and the key its update feed is signed with. They are
// build settings and sit in a file of their own, so that a test build can link other values.
#pragma once

#include <string>

namespace ks {

// The component download endpoint, ending in "/components".
std::string componentsEndpoint();
// The update feed base, ending in "/updates" (https; plain http only to a loopback host).
std::string updateFeedBase();
// The update feed's Ed25519 public key: 32 bytes as 44 characters of standard Base64.
std::string updatePublicKey();

}  // namespace ks
