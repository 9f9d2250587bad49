// Release data built into the program from the pack it ships: the component table, the slim workload
// manifest and that manifest's digest. A generated source defines these (see packs/CMakeLists.txt).
#pragma once

namespace ks {

// The component table JSON: {"components": [...], "nvidia": {...}}.
const char* builtinComponentTableJson();
// The slim workload manifest as standard Base64.
const char* builtinSlimManifestBase64();
// Suite version and lower-case hex SHA-256 of that manifest.
const char* builtinManifestVersion();
const char* builtinManifestSha256();

}  // namespace ks
