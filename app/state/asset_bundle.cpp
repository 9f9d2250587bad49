/*
 * Looks up resources built into the program and returns each as a string, keeping found ones in a
 * map that one mutex guards together with the one-time registration.
 */
#include "app/state/asset_bundle.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

extern "C" void kestrum_assets_register_resource(void);  // generated with the assets

namespace ks::app {

std::optional<std::string> loadAsset(const std::string& assetPath) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  std::lock_guard lock(mutex);
  static const bool registered = [] {
    kestrum_assets_register_resource();
    return true;
  }();
  (void)registered;
  if (auto it = cache.find(assetPath); it != cache.end()) return it->second;
  GBytes* bytes = g_resources_lookup_data(("/kestrum/" + assetPath).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A miss is not cached, so an absent asset is looked up again at the next call.
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return cache.emplace(assetPath, std::move(text)).first->second;
}

}  // namespace ks::app
