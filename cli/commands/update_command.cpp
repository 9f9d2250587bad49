/*
 * Updates the program from a signed feed: check that updates are allowed, take the store lock,
 * read the feed, ask for consent, then download, verify, unpack and replace the files. The order
 * matters, because the package is unpacked only after its signature check, and the install folder
 * is touched only after the unpacked layout is known to be right. Failures print one prefixed line
 * and become an exit code.
 */
#include "cli/commands/update_command.h"

#include <ostream>
#include <system_error>

#include "cli/app/consent.h"
#include "core/components/component_table.h"
#include "core/http/fetch_failure.h"
#include "core/update/folder_replacement.h"
#include "core/update/update_gate.h"
#include "core/update/update_package.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "kestrum-cli: ";

int failWith(Io& io, const std::string& text, int code = 1) {
  io.err << kPrefix << text << "\n" << std::flush;
  return code;
}

// The progress line of the download, on a terminal only.
UpdateSetup::Progress progressLine(Io& io, bool& shown) {
  // The callback for a terminal holds references to io and shown, so both have to outlive the
  // download.
  if (!io.outIsStdout || !stdoutIsTerminal()) return [](int64_t, int64_t) {};
  return [&io, &shown](int64_t done, int64_t total) {
    // The carriage return writes over the previous line, and the trailing blanks cover what is
    // left of a slightly longer one.
    io.out << "\r" << formatBytes(done) << " of " << formatBytes(total) << "   " << std::flush;
    shown = true;
  };
}

// The system's text of a file-system failure, else the failure's own.
std::string failureText(const std::system_error& e) { return e.code() ? e.code().message() : e.what(); }

// Unpacks the checked package and moves its one top folder over the install folder.
int putInPlace(Io& io, const fs::path& package, const fs::path& updateDir, const UpdateSetup& setup,
               const fs::path& dataDir) {
  const fs::path unpacked = updateDir / "unpacked";
  // Clears what an earlier broken attempt left, which would otherwise count as a second top
  // folder.
  fs::remove_all(unpacked);
  fs::create_directories(unpacked);
  const UnpackResult unpack = unpackPackage(package, unpacked);
  if (!unpack.ok) return failWith(io, "could not unpack the update: " + unpack.errorOutput);
  const auto top = singleTopFolder(unpacked);
  if (!top) return failWith(io, "the update has an unexpected layout; nothing changed.");
  try {
    replaceFolderContents(*top, setup.installDir, dataDir / kUpdateLeftoversFile);
  } catch (const std::system_error& e) {
    return failWith(io, "could not replace the files in " + setup.installDir.string() + ": " + failureText(e));
  }
  return 0;
}

}  // namespace

int installUpdate(Io& io, const UpdateItem& item, const UpdateSetup& setup) {
  const fs::path dataDir = io.data();
  const fs::path updateDir = dataDir / "store" / "update";
  fs::create_directories(updateDir);
  // The name comes from the URL, so a later attempt finds the partial file again and can resume
  // it.
  const fs::path package = updateDir / (packageFileName(item.url) + ".part");
  bool shown = false;
  try {
    setup.download(dataDir, item.url, item.length, package, progressLine(io, shown));
  } catch (const PackageDownloadFailure& e) {
    if (shown) io.out << "\n" << std::flush;
    // The partial file stays in place here, unlike after a failed signature check.
    return failWith(io, e.what());
  }
  if (!verifyPackage(package, item, setup.publicKey)) {
    std::error_code ignored;
    // A file that fails the check is removed so that the next attempt does not resume it. The
    // error_code form keeps a failed removal from throwing and hiding the message below.
    fs::remove(package, ignored);
    if (shown) io.out << "\n" << std::flush;
    return failWith(io, "the download failed its signature check; nothing changed.");
  }
  if (const int code = putInPlace(io, package, updateDir, setup, dataDir); code != 0) return code;
  // Reached on success only; when putting in place fails, the package stays in the update folder.
  fs::remove_all(updateDir);
  io.out << "\nUpdated to " << item.version << ". Run kestrum-cli again to use it.\n" << std::flush;
  return 0;
}

int updateCommand(const ParsedArgs& options, Io& io) { return updateCommand(options, io, programUpdateSetup()); }

int updateCommand(const ParsedArgs& options, Io& io, const UpdateSetup& setup) {
  const UpdateGate gate{setup.config, true, true, false, true};
  const auto platform = updatePlatform(UpdateClient::cli);
  if (const auto refusal = gate.refusal(); refusal || !platform) {
    return failWith(io, "updates are not available: " + refusal.value_or("this platform updates with the app") + ".", 2);
  }
  // Held until this function returns, so it covers the feed, the question, the download and the
  // replacement of the files.
  std::shared_ptr<void> lock;
  try {
    lock = setup.lockStore(io.data());
  } catch (const std::system_error& e) {
    return failWith(io, e.what());
  }
  // An empty lock means another process holds it, while a lock file that cannot be used arrives as
  // the exception above.
  if (!lock) return failWith(io, kFetchBusyText);
  const auto item = fetchFeed(setup.feedUrl.empty() ? updateFeedUrl(*platform) : setup.feedUrl,
                              {kFeedTimeout, UpdateClient::cli, setup.publicKey});
  if (!item) return failWith(io, "could not read the update feed.");
  if (!isUpdate(item)) {
    io.out << "Kestrum " << kProgramVersion << " is current.\n" << std::flush;
    return 0;
  }
  io.out << "Kestrum " << item->version << " is available: " << formatBytes(item->length) << ".\n" << std::flush;
  if (!options.flag("yes")) {
    // With nobody to ask, the command ends with 2 and names the flag; a user who declines below
    // gets 0.
    if (!io.interactive) return failWith(io, "run \"kestrum-cli update --yes\" to install it.", 2);
    io.err << "Download and install? [y/N] " << std::flush;
    if (!isYesAnswer(io.readLine())) return 0;
  }
  return installUpdate(io, *item, setup);
}

}  // namespace ks
