/*
 * Names a result by its variant index, so kNames must follow the order of AttemptResult's
 * alternatives.
 */
#include "core/worker/attempt_result.h"

namespace ks {

const char* attemptKindName(const AttemptResult& result) {
  static const char* const kNames[] = {"AttemptDone", "AttemptError", "AttemptCrashed",
                                       "AttemptCrashedAfterPartial", "AttemptStopped"};
  return kNames[result.index()];
}

}  // namespace ks
