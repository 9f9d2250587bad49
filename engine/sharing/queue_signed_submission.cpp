/*
 * Takes a finished record through signing, queueing and key registration, in that order, unless
 * there is a reason not to queue it. Each step runs in a wrapper that turns its exception into one
 * naming the step, so the caller can tell which part failed.
 */
#include "engine/sharing/queue_signed_submission.h"

#include "core/sharing/outbox.h"
#include "core/sharing/submission.h"
#include "engine/sharing/install_signing.h"

namespace ks {

namespace {

template <typename F>
auto asStep(ShareStep step, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw ShareStepFailure(step, e.what());
  }
}

}  // namespace

std::optional<std::filesystem::path> queueSignedSubmission(const Json& record, const std::filesystem::path& dataDir,
                                                           const Json& identity,
                                                           const std::optional<BuildKey>& buildKey,
                                                           const InstallKeyStore& store) {
  if (notQueuedBecause(record, dataDir)) return std::nullopt;
  const Json signedSubmission =
      asStep(ShareStep::sign, [&] { return signSubmission(buildSubmission(record, identity), buildKey, store); });
  const auto queued = asStep(ShareStep::queue, [&] {
    // The callback ignores its argument and hands over the submission signed above; signing inside
    // it would report a signing failure as a failure of the queue step.
    return queueSubmission(record, dataDir, [&](const Json&) { return signedSubmission; });
  });
  if (!queued) return std::nullopt;
  asStep(ShareStep::registerKey, [&] { ensureRegistration(dataDir, identity, buildKey, store); });
  return queued;
}

}  // namespace ks
