// The assets compiled into the app (GResource under /kestrum/), read through one cache.
#pragma once

#include <optional>
#include <string>

namespace ks::app {

// The asset's bytes ("assets/licenses/index.json"), or none when the bundle has no such asset.
std::optional<std::string> loadAsset(const std::string& assetPath);

}  // namespace ks::app
