// Checks the files a run will use against the digests the pack's manifest pins for them, and the
// manifest itself against the known pack versions.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/digest/file_hashing.h"
#include "core/json/json.h"
#include "core/model/suite.h"

namespace ks {

// Pack version -> SHA-256 of that version's manifest.json.
const std::map<std::string, std::string>& pinnedManifests();

// "pinned", "modified" or "not pinned".
std::string manifestState(const Suite& suite, const std::map<std::string, std::string>& pins = pinnedManifests());

// A workload and the variant of it that a step uses.
using PackUse = std::pair<const Workload*, const Variant*>;

// {"verified", "manifest", "manifest_sha256", "files_checked", "mismatched", "unhashed"}.
// Reads files only; a file that exists but cannot be read makes the call throw.
Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses);
// The same with an explicit native digest (nullptr: the host's own hashing) and table of pinned manifests.
Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses, const NativeFileDigest* native,
                 const std::map<std::string, std::string>& pins = pinnedManifests());

}  // namespace ks
