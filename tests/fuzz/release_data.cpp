// The fuzz build's release data: an empty component table and manifest, so that the table code links
// without the pack the normal build generates it from.
#include "core/config/release_data.h"

namespace ks {

const char* builtinComponentTableJson() { return R"({"components":[],"nvidia":{}})"; }
const char* builtinSlimManifestBase64() { return ""; }
const char* builtinManifestVersion() { return "0"; }
const char* builtinManifestSha256() { return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"; }

}  // namespace ks
