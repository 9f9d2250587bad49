// The host's binding of libkestrum_native: one per process, absent when the library is missing or
// answers a version other than 1. Callers have their own way on without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/build_key_source.h"
#include "engine/native/native_library.h"

namespace ks {

class NativeHelpers {
 public:
  // Decided at the first request and kept for the life of the process. A version-1 library that lacks
  // a required function throws NativeLookupError on that first request; later requests answer nullptr.
  static const NativeHelpers* instance();

  // Binds an opened library: the five required functions must be there (NativeLookupError names the
  // missing one), the free-space and build-key functions are optional. Nothing when the library
  // answers a version other than 1.
  static std::optional<NativeHelpers> bind(const NativeLibrary& library);

  // 64 lower-case hex digits, or nothing when the file cannot be opened or read.
  std::optional<std::string> sha256File(const std::string& path) const;
  // Bytes available to unprivileged users, or nothing (no such function, or the query failed).
  std::optional<int64_t> freeBytes(const std::string& path) const;
  // A fresh copy of the build key, or nothing. The native buffer is wiped before it is freed.
  std::optional<BuildKey> buildKey() const;

 private:
  using AbiVersionFn = int32_t (*)();
  using Sha256FileFn = int32_t (*)(const char*, char*);
  using FreeBytesFn = int64_t (*)(const char*);
  using BuildKeyFn = int32_t (*)(unsigned char*);

  NativeHelpers() = default;
  AbiVersionFn abiVersion_ = nullptr;
  Sha256FileFn sha256File_ = nullptr;
  FreeBytesFn freeBytes_ = nullptr;
  BuildKeyFn buildKey_ = nullptr;
};

// The text of the first 64 bytes of a native character buffer.
std::string readAscii(const char* buffer);

// Hands BuildConfig the helper library's build key (through core's build-key seam). Programs call
// this once at start-up.
void installNativeBuildKeySource();
// Hands core's file hashing the helper library's SHA-256 (through core's native-digest seam).
void installNativeFileDigest();
// Both of the above; what a program calls at start-up.
void installNativeHelperSources();

}  // namespace ks
