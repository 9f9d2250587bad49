// The build key comes from the native helper library, which core/ cannot reach directly:
// the engine installs a source at start-up, and BuildConfig asks it afresh on each use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace ks {

using BuildKey = std::array<uint8_t, 32>;
using BuildKeySource = std::function<std::optional<BuildKey>()>;

// Process-wide; an empty source (the default) means no build key.
void setBuildKeySource(BuildKeySource source);
std::optional<BuildKey> fetchBuildKey();

}  // namespace ks
