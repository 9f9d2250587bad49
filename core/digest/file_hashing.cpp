/*
 * Computes SHA-256 digests as hex text for single files, for batches on several threads and for
 * whole folders. For a folder, packageFiles lists and sorts the files, sha256Files hashes them,
 * and sha256Listing hashes the resulting lines of path and digest, so names count as well as
 * contents. A file goes through the native digest when one is given, otherwise through the host's
 * read loop. The installed native digest is shared state behind a mutex; it is copied out and then
 * called without the lock.
 */
#include "core/digest/file_hashing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/digest/hex.h"
#include "core/digest/openssl_handles.h"
#include "core/files/unique_fd.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadSize = size_t{4} << 20;

MdCtx newSha256() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256: cannot initialise");
  return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx, md, &n) != 1) throw std::runtime_error("SHA-256: cannot finish");
  return hexOf(md, n);
}

std::string hostSha256File(const std::string& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) throw fs::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
  MdCtx ctx = newSha256();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadSize]);
  for (;;) {
    ssize_t got = ::read(f.get(), buf.get(), kReadSize);
    if (got < 0) {
      // A signal interrupted the read before it delivered data; the hash state is unchanged, so
      // the same read is simply tried again.
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
    }
    // Only 0 marks the end of the file; a read shorter than the buffer is hashed and the loop goes
    // on.
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(got));
  }
  return finish(ctx.get());
}

bool byteLess(const std::string& a, const std::string& b) {
  // std::string compares char_traits<char>, which is unsigned byte order; spelled out to be sure.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  // With an equal start the shorter one comes first: "lib" before "lib2".
  return a.size() < b.size();
}

std::mutex& nativeMutex() {
  static std::mutex m;
  return m;
}
NativeFileDigest& installedNative() {
  static NativeFileDigest d;
  return d;
}
}  // namespace

// Hands out a copy, so a later setNativeFileDigest does not change a run that has already fetched
// its digest.
NativeFileDigest installedNativeFileDigest() {
  std::lock_guard<std::mutex> lock(nativeMutex());
  return installedNative();
}

void setNativeFileDigest(NativeFileDigest digest) {
  std::lock_guard<std::mutex> lock(nativeMutex());
  installedNative() = std::move(digest);
}

std::string sha256File(const std::string& path, const NativeFileDigest* native) {
  // A null pointer and an empty function both select the host's hashing. A native digest that
  // returns nothing is an error, with no second try by the host.
  if (native != nullptr && *native) {
    auto digest = (*native)(path);
    if (!digest) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
    return *digest;
  }
  return hostSha256File(path);
}

std::string sha256File(const std::string& path) {
  NativeFileDigest native = installedNativeFileDigest();
  return sha256File(path, &native);
}

std::vector<PackageFile> packageFiles(const std::string& folder) {
  std::vector<PackageFile> files;
  const fs::path root(folder);
  // Canonical folders from the root down to the current entry's parent: a link back to one of them
  // is a cycle and is not entered again.
  std::vector<fs::path> ancestors{fs::canonical(root)};
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    if (fs::is_directory(it->path(), ec)) {
      // An entry at depth d has the root and d folders above it, so d + 1 items stay. After
      // root/a/b (depth 1) the list is root, a, b; the next entry root/c (depth 0) cuts it back to
      // root.
      ancestors.resize(static_cast<size_t>(it.depth()) + 1);
      fs::path real = fs::canonical(it->path(), ec);
      // A folder that cannot be resolved is not entered either. A link to a folder that is no
      // ancestor is entered, so its files are listed under the link's path too.
      if (ec || std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) {
        it.disable_recursion_pending();
      } else {
        ancestors.push_back(real);
      }
      continue;
    }
    // Follows links; a dangling link is neither file nor folder and is skipped.
    if (!fs::is_regular_file(it->path(), ec)) continue;
    // The macOS Finder drops these into folders it shows; counting them would change the digest of
    // an otherwise equal folder.
    if (it->path().filename() == ".DS_Store") continue;
    std::string rel;
    // Joined with '/' rather than the platform's separator, because these bytes go into the folder
    // digest.
    for (const auto& part : it->path().lexically_relative(root)) {
      if (!rel.empty()) rel += '/';
      rel += part.string();
    }
    files.push_back({rel, it->path().string()});
  }
  // The directory walk has no specified order, while the listing digest depends on it.
  std::sort(files.begin(), files.end(),
            [](const PackageFile& a, const PackageFile& b) { return byteLess(a.relative, b.relative); });
  return files;
}

std::vector<FileDigest> sha256Files(const std::vector<std::string>& paths, const NativeFileDigest* native) {
  std::vector<FileDigest> out(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each index goes to exactly one thread, which alone writes that slot of out, so no lock is
    // needed. Relaxed order is enough because the joins below make the results visible to the
    // caller.
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
      try {
        out[i].digest = sha256File(paths[i], native);
      } catch (...) {
        // An exception that left a thread's function would end the program, so it is kept beside
        // its file for the caller to rethrow.
        out[i].error = std::current_exception();
      }
    }
  };
  // Each file in flight holds one 4 MiB read buffer; a few threads already keep the disk or the page
  // cache busy, so more would only add buffers.
  constexpr size_t kMaxThreads = 8;
  // hardware_concurrency may return 0 when the count is unknown.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The calling thread works too, hence one less: on 16 cores, 3 paths give 2 helpers and 100
  // paths give 7. For no paths nothing is subtracted, or the unsigned value would wrap.
  const size_t helpers = std::min({paths.size(), cores, kMaxThreads}) - (paths.empty() ? 0 : 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that started, and this one, share the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  return out;
}

// Needs one digest per file in the same order. The zero byte cannot occur in a path, so it marks
// clearly where the path ends and the digest begins.
std::string sha256Listing(const std::vector<PackageFile>& files, const std::vector<std::string>& digests) {
  MdCtx ctx = newSha256();
  for (size_t i = 0; i < files.size(); ++i) {
    std::string line = files[i].relative;
    line.push_back('\0');
    line += digests[i];
    line.push_back('\n');
    EVP_DigestUpdate(ctx.get(), line.data(), line.size());
  }
  return finish(ctx.get());
}

std::string sha256Dir(const std::string& folder, const NativeFileDigest* native) {
  const std::vector<PackageFile> files = packageFiles(folder);
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.full);
  std::vector<FileDigest> got = sha256Files(paths, native);
  std::vector<std::string> digests;
  digests.reserve(got.size());
  for (auto& g : got) {
    // The first failure in sorted order is thrown, so no digest is returned for a partly read
    // folder.
    if (g.error) std::rethrow_exception(g.error);
    digests.push_back(std::move(g.digest));
  }
  return sha256Listing(files, digests);
}

std::string sha256Dir(const std::string& folder) {
  NativeFileDigest native = installedNativeFileDigest();
  return sha256Dir(folder, &native);
}

std::string sha256Path(const std::string& path) {
  // A path that does not exist is no directory, so it goes to sha256File, where the host's open
  // throws.
  return fs::is_directory(path) ? sha256Dir(path) : sha256File(path);
}

}  // namespace ks
