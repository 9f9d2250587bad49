// The algorithm cache file: "<data_dir>/cublaslt-<sha256>.<uuid>.<lt version>.<driver version>.json".
#pragma once

#include <optional>
#include <string>

#include "backends/cublaslt/nv_types.h"

namespace ks_lt {

struct CacheEntry {
  std::string path;
  std::string algo;        // 128 hex digits
  std::string candidates;  // a JSON array as text
};

// The file name, or empty (no cache) without a data folder or without a well-formed digest.
std::string cache_path(const std::string& data_dir, const std::string& sha256, const std::string& uuid,
                       size_t lt_version, int driver_version);

// The 64 bytes in memory order as lower-case hex.
std::string algo_hex(const KsLtAlgo& algo);

// The entry of a readable, well-formed file; nothing otherwise.
std::optional<CacheEntry> read_cache(const std::string& file);

// Writes "<file>.tmp" and renames it over the file; failures are ignored.
void write_cache(const std::string& file, const std::string& path, int32_t algo_id, const KsLtAlgo& algo,
                 const std::string& candidates);

}  // namespace ks_lt
