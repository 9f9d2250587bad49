// Sharing a saved record: queue the signed submission, register the install key, upload the queue.
#include <ostream>

#include "cli/commands/share_record.h"
#include "core/config/build_config.h"
#include "core/sharing/outbox.h"
#include "core/sharing/submission.h"
#include "core/sharing/upload.h"
#include "engine/platform/machine_identity.h"
#include "engine/sharing/queue_signed_submission.h"

namespace ks {

std::optional<std::string> shareRecord(const Json& record, Io& io, const Json& identity) {
  const std::string data = io.data();
  try {
    // Two of the reasons get a line for the user; another reason ends the sharing without a word
    // and without a link.
    if (auto reason = notQueuedBecause(record, data)) {
      if (*reason == "quick run") io.out << "  quick runs are not uploaded\n" << std::flush;
      if (*reason == "sharing off") io.out << "  results sharing is off (kestrum-cli share on)\n" << std::flush;
      return std::nullopt;
    }
    const BuildConfig& build = BuildConfig::current();
    const FileInstallKeyStore store = platformInstallKeyStore(data);
    // When queueing gives false the function stops before the flush, so submissions that wait from
    // earlier runs are not sent by this call.
    if (!queueSignedSubmission(record, data, identity, build.buildKey(), store)) return std::nullopt;
    // Works on the queue of the data folder, not just on this record, so the count printed below
    // can be above 1.
    UploadTally tally = flush(data, build);
    if (tally.sent < 1)
      io.out << "  results: " << describeSharing(data, build) << "\n";
    else
      io.out << "  shared with the Kestrum results database (" << tally.sent << " sent)\n";
    io.out << std::flush;
    const Json id = record.get("id");
    // The link is built from the record's own id and does not depend on the tally: a record that
    // is still queued gets its link too.
    if (!id.isString()) return std::nullopt;
    return resultUrl(id.asString(), data);
  } catch (const std::exception& e) {
    io.err << "  results sharing failed: " << e.what() << "\n" << std::flush;
    return std::nullopt;
  }
}

}  // namespace ks
