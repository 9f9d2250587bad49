// The store of the install key's 32-byte seed: a Base64 file in the data folder that only its
// owner may read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ks {

using InstallSeed = std::array<uint8_t, 32>;

class InstallKeyStore {
 public:
  virtual ~InstallKeyStore() = default;
  // The seed, or nothing when there is none (no file, not Base64, not 32 bytes). Other read
  // failures throw.
  virtual std::optional<InstallSeed> readSeed() const = 0;
  // Throws std::filesystem::filesystem_error when the file cannot be restricted or written.
  virtual void writeSeed(const InstallSeed& seed) const = 0;
};

// What restricting a file to its owner gave: 0 on success, else a code and the failure's text.
struct PermissionOutcome {
  int exitCode = 0;
  std::string errorOutput;
};
// Restricts the open file (descriptor, path) to its owner.
using PermissionStep = std::function<PermissionOutcome(int fd, const std::string& path)>;
// The default step: fchmod 0600 on the open descriptor; no outside program is run.
PermissionOutcome restrictToOwner(int fd, const std::string& path);

class FileInstallKeyStore : public InstallKeyStore {
 public:
  explicit FileInstallKeyStore(std::string path, PermissionStep permissionStep = restrictToOwner);
  const std::string& path() const { return path_; }
  std::optional<InstallSeed> readSeed() const override;
  // Through "<path>.tmp", created owner-only before a byte is written, then renamed over the file.
  void writeSeed(const InstallSeed& seed) const override;

 private:
  std::string path_;
  PermissionStep permissionStep_;
};


}  // namespace ks
