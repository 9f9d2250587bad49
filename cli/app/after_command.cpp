/*
 * Wraps a command in update housekeeping: beforeCommand completes an interrupted update, and
 * afterCommand clears leftovers and may mention a newer version. Both return at once when an
 * argument is exactly "worker", and both swallow std::runtime_error so that such a failure does
 * not reach the command. The notice passes the settings gate and then the daily stamp before it
 * touches the network.
 */
#include "cli/app/after_command.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "cli/app/startup.h"
#include "core/config/settings.h"
#include "core/update/folder_replacement.h"
#include "core/update/update_feed.h"
#include "core/update/update_gate.h"
#include "engine/native/native_library.h"

namespace ks {

namespace {

// The first argument without a leading dash counts as the command, so "--help show" is judged by
// "show".
bool readsOnly(const std::vector<std::string>& arguments) {
  static const std::vector<std::string> readOnly{"devices", "workloads", "info", "show", "report", "verify"};
  const auto first = std::find_if(arguments.begin(), arguments.end(),
                                  [](const std::string& a) { return a.empty() || a[0] != '-'; });
  return first != arguments.end() && std::find(readOnly.begin(), readOnly.end(), *first) != readOnly.end();
}

// Matches a part of the argument, so "--json", "--json-progress" and a path like "results.json"
// each silence the notice.
bool mentionsJson(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a.find("json") != std::string::npos; });
}

}  // namespace

void maybeNoticeUpdate(Io& io, bool json) { maybeNoticeUpdate(io, json, {BuildConfig::current(), "", ""}); }

void maybeNoticeUpdate(Io& io, bool json, const NoticeSetup& setup) {
  const auto platform = updatePlatform(UpdateClient::cli);
  if (!platform || json) return;
  const std::filesystem::path data = io.data();
  const JsonObject settings = loadSettings(data);
  const Json* automatic = settings.find("auto_update");
  // Only a stored false turns the check off; a missing key or another value leaves it on.
  const UpdateGate gate{setup.config, termsAccepted(settings), !(automatic && *automatic == Json(false)), false, false};
  // Returning before the stamp is written keeps a refused check from using up the day.
  if (gate.refusal()) return;
  const UpdateCheckStamp stamp(data);
  const WallTime now = setup.now();
  if (!UpdateGate::due(stamp.read(), now)) return;
  stamp.write(now);  // before asking, so that a failed or slow check also counts
  const auto item = fetchFeed(setup.feedUrl.empty() ? updateFeedUrl(*platform) : setup.feedUrl,
                              {kNoticeFeedTimeout, UpdateClient::cli, setup.publicKey});
  if (isUpdate(item)) io.err << "Kestrum " << item->version << " is available: run \"kestrum-cli update\".\n" << std::flush;
}

void beforeCommand(const std::vector<std::string>& arguments) {
  if (std::find(arguments.begin(), arguments.end(), "worker") != arguments.end()) return;
  try {
    Io io;
    const auto problem = finishInterruptedUpdate(io.data(), std::filesystem::path(bundleExecutable()).parent_path());
    if (problem) io.err << "kestrum-cli: " << *problem << "\n" << std::flush;
  } catch (const std::runtime_error&) {
  }
}

void afterCommand(const std::vector<std::string>& arguments) {
  if (std::find(arguments.begin(), arguments.end(), "worker") != arguments.end()) return;
  try {
    Io io;
    removeUpdateLeftovers(std::filesystem::path(bundleExecutable()).parent_path(),
                          std::filesystem::path(io.data()) / kUpdateLeftoversFile);
    // The notice comes after the clean-up, so a slow feed does not hold the clean-up back.
    if (readsOnly(arguments)) maybeNoticeUpdate(io, mentionsJson(arguments));
  } catch (const std::runtime_error&) {
    // Housekeeping never changes what the command did or its exit code.
  }
}

}  // namespace ks
