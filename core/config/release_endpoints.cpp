#include "core/config/release_endpoints.h"

// Set by CMake (KESTRUM_COMPONENTS_HOST, KESTRUM_UPDATE_FEED_BASE, KESTRUM_UPDATE_PUBLIC_KEY).
#ifndef KS_COMPONENTS_ENDPOINT
#define KS_COMPONENTS_ENDPOINT "https://components.kestrum.app/components"
#endif
#ifndef KS_UPDATE_FEED_BASE
#define KS_UPDATE_FEED_BASE "https://kestrum.app/updates"
#endif
#ifndef KS_UPDATE_PUBLIC_KEY
#define KS_UPDATE_PUBLIC_KEY ""
#endif

namespace ks {

std::string componentsEndpoint() { return KS_COMPONENTS_ENDPOINT; }
std::string updateFeedBase() { return KS_UPDATE_FEED_BASE; }
std::string updatePublicKey() { return KS_UPDATE_PUBLIC_KEY; }

}  // namespace ks
