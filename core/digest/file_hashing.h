// SHA-256 of files and of package folders (a folder of files hashed as one object).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ks {

// A native way to hash one file (the helper library's), as 64 lower-case hex digits or nothing when
// the file cannot be read. core/ cannot reach the helper library: the engine installs it at start-up.
using NativeFileDigest = std::function<std::optional<std::string>(const std::string& path)>;
// Process-wide; an empty function (the default) means the host's own hashing.
void setNativeFileDigest(NativeFileDigest digest);
NativeFileDigest installedNativeFileDigest();

// Lower-case hex SHA-256 of one file, through the installed native digest when there is one, else
// streamed here in 4 MiB reads; both give the same digest. Throws std::filesystem::filesystem_error
// when the file cannot be read.
std::string sha256File(const std::string& path);
// The same with an explicit native digest (nullptr or empty: the host's own streaming hash).
std::string sha256File(const std::string& path, const NativeFileDigest* native);

struct PackageFile {
  std::string relative;  // components joined with "/"
  std::string full;
};

// What sha256File gave for one path: the digest, or the error it raised (then the digest is empty).
struct FileDigest {
  std::string digest;
  std::exception_ptr error;
};
// sha256File of each path, several files at once (they are independent); slot i is paths[i]'s. Never
// throws for a file: a caller that hashes in order rethrows the first error it meets.
std::vector<FileDigest> sha256Files(const std::vector<std::string>& paths, const NativeFileDigest* native);
// The folder digest of sha256Dir from its package files and their digests, both in package order.
std::string sha256Listing(const std::vector<PackageFile>& files, const std::vector<std::string>& digests);

// Every file below the folder (links followed, ".DS_Store" skipped), in byte order of the relative paths.
std::vector<PackageFile> packageFiles(const std::string& folder);
// SHA-256 over "<relative>\0<sha256File>\n" of each package file in order; the files are hashed
// several at once, and the error of the first one in that order that cannot be read is the one raised.
std::string sha256Dir(const std::string& folder);
std::string sha256Dir(const std::string& folder, const NativeFileDigest* native);
// sha256Dir for a folder (links followed), else sha256File.
std::string sha256Path(const std::string& path);

}  // namespace ks
