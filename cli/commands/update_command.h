// The update command: read the signed feed, download, check, unpack and put a newer version in
// place of the program's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cli/app/io.h"
#include "cli/args/arg_parser.h"
#include "core/config/build_config.h"
#include "core/update/update_feed.h"

namespace ks {

// A failed package download, with the text the user sees after "kestrum-cli: ".
struct PackageDownloadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the update command stands on; the program wires the real ones, tests their own.
struct UpdateSetup {
  using Progress = std::function<void(int64_t done, int64_t total)>;
  // Downloads `url` (expected `length` bytes) to `destination` for the store of `dataDir`,
  // resuming what is there; raises PackageDownloadFailure.
  using PackageDownloader =
      std::function<void(const std::filesystem::path& dataDir, const std::string& url, int64_t length,
                         const std::filesystem::path& destination, const Progress& progress)>;
  // Takes the store lock of the data folder; none when another process holds it, a system_error
  // naming the lock file when that cannot be used. The lock is held as long as the answer lives.
  using StoreLocker = std::function<std::shared_ptr<void>(const std::filesystem::path& dataDir)>;

  BuildConfig config;
  std::filesystem::path installDir;  // the folder that holds the program
  std::string feedUrl;               // empty: the platform's feed
  std::string publicKey;             // empty: the built-in key
  StoreLocker lockStore;
  PackageDownloader download;
};

// The setup of this program: its build, its own folder, the component store's lock and fetcher.
UpdateSetup programUpdateSetup();

int updateCommand(const ParsedArgs& options, Io& io);
int updateCommand(const ParsedArgs& options, Io& io, const UpdateSetup& setup);

// Download, check, unpack and put `item` in place; the exit code.
int installUpdate(Io& io, const UpdateItem& item, const UpdateSetup& setup);

}  // namespace ks
