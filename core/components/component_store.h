// The component store of one data folder: the slim build's pack and the pinned NVIDIA libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/components/component_table.h"
#include "core/components/missing_set.h"
#include "core/components/store_lock.h"
#include "core/model/suite.h"

namespace ks {

// A planned file: where it goes and the digest the manifest gives it.
using PlannedFile = std::pair<std::filesystem::path, std::optional<std::string>>;

class ComponentStore {
 public:
  ComponentStore(std::filesystem::path dataDir, ComponentTable table, std::string platform = "linux-x64");

  const std::filesystem::path& dataDir() const { return dataDir_; }
  const ComponentTable& table() const { return table_; }
  const std::string& platform() const { return platform_; }

  std::filesystem::path root() const { return dataDir_ / "store"; }
  std::filesystem::path packsDir() const { return root() / "packs"; }
  std::filesystem::path packDir() const { return packsDir() / table_.manifestSha.substr(0, 16); }
  std::filesystem::path nvidiaRoot() const { return root() / "nvidia"; }
  std::optional<std::filesystem::path> nvidiaDir() const;  // none without pins
  std::filesystem::path downloadsDir() const { return root() / "downloads"; }
  std::filesystem::path lockPath() const { return root() / "lock"; }
  std::filesystem::path updateDir() const { return root() / "update"; }

  // Writes the built-in manifest into the pack folder unless it is there byte for byte; the folder.
  std::filesystem::path ensurePack() const;
  // ensurePack, then the suite of the platform's bundle.
  Suite loadSlimSuite() const;

  // Pins of the platform only name the ONNX Runtime CUDA plugin.
  bool nvidiaPluginOnly() const;
  // The NVIDIA folder when every pinned file is there and matches; a mismatching file is deleted and
  // named in `problems`. Missing files give none without a problem.
  std::optional<std::filesystem::path> verifiedNvidiaDir(std::vector<std::string>& problems) const;

  // Total length of the regular files under the store (links count nothing); 0 without a store.
  int64_t diskBytes() const;
  // The throw-away data folder of a machine without a writable home: "kestrum_*" in the temp folder.
  bool isEphemeral() const;

  // What the planned files (and, when wanted, the NVIDIA libraries) still need. With the lock held,
  // an equal file of an older pack version is moved over instead of being listed.
  MissingSet missing(const std::vector<PlannedFile>& files, bool nvidiaWanted, const StoreLock* held = nullptr) const;

  // The changes below run under the store lock; `held` must be this store's lock.
  // Deletes present files whose digest differs; the deleted paths in input order.
  std::vector<std::filesystem::path> verifyAndForget(const std::vector<PlannedFile>& files, const StoreLock& held) const;
  // Deletes every pack and NVIDIA folder but the current ones; never fails on a folder.
  void removeOldVersions(const StoreLock& held) const;
  // Deletes everything below the store but the lock file, which stays locked.
  void removeAll(const StoreLock& held) const;
  // Deletes the whole store, lock file included (for a caller that holds no lock).
  void removeAll() const;

  // Moves an equal copy of a current-pack file from an older pack folder; true when it did.
  bool carryOver(const std::filesystem::path& path, const std::string& digest, const StoreLock& held) const;

 private:
  void checkHeld(const StoreLock& held) const;

  std::filesystem::path dataDir_;
  ComponentTable table_;
  std::string platform_;
};

// Paths and digests of the steps' files, step by step; duplicates stay.
std::vector<PlannedFile> filesForSteps(const std::vector<Step>& steps);

}  // namespace ks
