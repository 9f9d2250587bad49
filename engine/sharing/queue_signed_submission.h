// Keeping a finished run's record for the results service: build its submission, sign it, queue it,
// then make sure the install key is registered. The command line and the desktop both keep this way.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/config/build_key_source.h"
#include "core/json/json.h"
#include "engine/platform/install_key_store.h"

namespace ks {

enum class ShareStep { sign, queue, registerKey };

// A failed step of queueing a record; what() is the step's own failure text, unchanged.
class ShareStepFailure : public std::runtime_error {
 public:
  ShareStepFailure(ShareStep step, const std::string& what) : std::runtime_error(what), step(step) {}
  ShareStep step;
};

// The queued file, or none when notQueuedBecause gives a reason (then nothing is signed or written).
// The submission is signed before anything is queued, and the registration follows a queued file
// only. A failing step throws ShareStepFailure; what earlier steps wrote stays.
std::optional<std::filesystem::path> queueSignedSubmission(const Json& record, const std::filesystem::path& dataDir,
                                                           const Json& identity,
                                                           const std::optional<BuildKey>& buildKey,
                                                           const InstallKeyStore& store);

}  // namespace ks
