/*
 * Hands the two compile-time macros out through functions, so callers depend on linked symbols and
 * not on the macro values.
 */
#include "core/update/update_endpoint.h"

// Set by CMake (KESTRUM_UPDATE_FEED_BASE, KESTRUM_UPDATE_PUBLIC_KEY).
#ifndef KS_UPDATE_FEED_BASE
#define KS_UPDATE_FEED_BASE "https://kestrum.app/updates"
#endif
#ifndef KS_UPDATE_PUBLIC_KEY
#define KS_UPDATE_PUBLIC_KEY ""
#endif

namespace ks {

std::string updateFeedBase() { return KS_UPDATE_FEED_BASE; }
std::string updatePublicKey() { return KS_UPDATE_PUBLIC_KEY; }

}  // namespace ks
