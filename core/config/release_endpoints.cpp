#include "core/config/release_endpoints.h"

#include <cstdlib>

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

#ifdef KS_LOOPBACK_ENDPOINTS
// Prod-flavoured test builds only: the tests' loopback server took a free port, and the test names it.
// Without it, a port where nothing listens.
static std::string loopbackBase() {
  const char* base = std::getenv("KSTEST_LOOPBACK");
  return base && *base ? base : "http://127.0.0.1:1";
}
std::string componentsEndpoint() { return loopbackBase() + "/components"; }
std::string updateFeedBase() { return loopbackBase() + "/updates"; }
#else
std::string componentsEndpoint() { return KS_COMPONENTS_ENDPOINT; }
std::string updateFeedBase() { return KS_UPDATE_FEED_BASE; }
#endif
std::string updatePublicKey() { return KS_UPDATE_PUBLIC_KEY; }

}  // namespace ks
