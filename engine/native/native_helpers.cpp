/*
 * Resolves the helper library's C functions once and serves file digests, free space and the build
 * key through them. instance() runs the search and bind() under a lock, then answers later callers
 * from the kept object. The install functions give core closures that reach that object. A failing
 * native return code becomes an empty optional, not an exception.
 */
#include "engine/native/native_helpers.h"

#include "core/digest/file_hashing.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace ks {

namespace {

template <typename F>
F required(const NativeLibrary& lib, const char* name) {
  void* p = lib.symbol(name);
  if (p == nullptr) {
    std::string where = lib.isProcess() ? "the running process" : lib.path();
    throw NativeLookupError(where + ": missing function " + name);
  }
  return reinterpret_cast<F>(p);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

std::optional<NativeHelpers> NativeHelpers::bind(const NativeLibrary& lib) {
  NativeHelpers h;
  h.abiVersion_ = required<AbiVersionFn>(lib, "ksn_abi_version");
  h.sha256File_ = required<Sha256FileFn>(lib, "ksn_sha256_file");
  // Must be exported, though the host never calls them.
  required<void*>(lib, "ksn_sha256_bytes");
  required<void*>(lib, "ksn_monotonic_ns");
  required<void*>(lib, "ksn_kill_with_parent");
  // A null pointer is kept for an optional function that is absent, and the matching query then
  // answers nothing.
  h.freeBytes_ = reinterpret_cast<FreeBytesFn>(lib.symbol("ksn_free_bytes"));
  h.buildKey_ = reinterpret_cast<BuildKeyFn>(lib.symbol("ksn_build_key"));
  // The version is asked after the required lookups, so a missing function throws before the
  // version is known.
  if (h.abiVersion_() != 1) return std::nullopt;
  return h;
}

const NativeHelpers* NativeHelpers::instance() {
  static std::atomic<bool> tried{false};
  static std::mutex mu;
  static std::optional<NativeHelpers> kept;
  // Acquire pairs with the release store in MarkTried: a thread that reads true also sees the
  // finished kept, and needs no lock.
  if (tried.load(std::memory_order_acquire)) return kept ? &*kept : nullptr;
  std::lock_guard<std::mutex> lock(mu);
  // A thread that waited for the lock may find the decision made; the mutex already orders the
  // memory, so relaxed is enough.
  if (tried.load(std::memory_order_relaxed)) return kept ? &*kept : nullptr;
  // Marked tried before binding so that a failure on the first request leaves the instance absent.
  struct MarkTried {
    // Runs on leaving the function, by return or by throw, once kept has its final value. As mark
    // is declared after lock, it is destroyed first, while the mutex is still held.
    ~MarkTried() { tried.store(true, std::memory_order_release); }
  } mark;
  auto lib = openNativeLibrary("kestrum_native", "ksn_abi_version");
  if (!lib) return nullptr;
  // The local library object ends here, but its handle is never closed, so the function pointers
  // in kept stay valid.
  kept = bind(*lib);
  return kept ? &*kept : nullptr;
}

// Takes exactly 64 bytes without looking for a terminator, so the buffer must hold that many.
std::string readAscii(const char* buffer) { return std::string(buffer, 64); }

std::optional<std::string> NativeHelpers::sha256File(const std::string& path) const {
  char out[65] = {};
  if (sha256File_(path.c_str(), out) != 0) return std::nullopt;
  return readAscii(out);
}

std::optional<int64_t> NativeHelpers::freeBytes(const std::string& path) const {
  if (freeBytes_ == nullptr) return std::nullopt;
  int64_t n = freeBytes_(path.c_str());
  if (n < 0) return std::nullopt;
  return n;
}

std::optional<BuildKey> NativeHelpers::buildKey() const {
  if (buildKey_ == nullptr) return std::nullopt;
  std::unique_ptr<unsigned char, FreeDeleter> buf(static_cast<unsigned char*>(std::calloc(32, 1)));
  if (!buf) return std::nullopt;
  struct Wipe {
    unsigned char* p;
    // Declared after buf and so destroyed before it: the bytes are cleared first and then freed,
    // also on the early return below. Unlike a plain memset, explicit_bzero is not optimised away.
    ~Wipe() { explicit_bzero(p, 32); }
  } wipe{buf.get()};
  if (buildKey_(buf.get()) != 32) return std::nullopt;
  BuildKey key;
  std::memcpy(key.data(), buf.get(), key.size());
  return key;
}

void installNativeBuildKeySource() {
  setBuildKeySource([]() -> std::optional<BuildKey> {
    // The library is looked up when a key is asked for, whereas installNativeFileDigest looks it
    // up at once.
    const NativeHelpers* h = NativeHelpers::instance();
    if (h == nullptr) return std::nullopt;
    return h->buildKey();
  });
}

void installNativeFileDigest() {
  const NativeHelpers* h = NativeHelpers::instance();
  if (h == nullptr) {
    setNativeFileDigest(nullptr);
    return;
  }
  setNativeFileDigest([h](const std::string& path) { return h->sha256File(path); });
}

void installNativeHelperSources() {
  installNativeBuildKeySource();
  installNativeFileDigest();
}

}  // namespace ks
