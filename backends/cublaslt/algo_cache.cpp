#include "backends/cublaslt/algo_cache.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "backends/common/ksjson.h"

namespace ks_lt {

namespace {

// Only a real digest names a file: anything else could reach outside the data folder.
bool is_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string cache_path(const std::string& data_dir, const std::string& sha256, const std::string& uuid,
                       size_t lt_version, int driver_version) {
  if (data_dir.empty() || !is_digest(sha256)) return "";
  return data_dir + "/cublaslt-" + sha256 + "." + uuid + "." + std::to_string(lt_version) + "." +
         std::to_string(driver_version) + ".json";
}

std::string algo_hex(const KsLtAlgo& algo) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[sizeof algo];
  std::memcpy(bytes, &algo, sizeof algo);
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<CacheEntry> read_cache(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool ok = false;
  const ksjson::Value v = ksjson::parse(text.c_str(), &ok);
  if (!ok) return std::nullopt;
  CacheEntry e{v.str("path", ""), v.str("algo", ""), v.str("candidates", "[]")};
  if (e.algo.empty()) return std::nullopt;
  // The candidates go into the placement answer as raw JSON: only an array may, and no NUL byte,
  // behind which the check would not look and at which the answer's C text would end.
  if (e.candidates.find('\0') != std::string::npos) return std::nullopt;
  bool candidates_ok = false;
  const ksjson::Value c = ksjson::parse(e.candidates.c_str(), &candidates_ok);
  if (!candidates_ok || c.kind != ksjson::Value::kArray) return std::nullopt;
  return e;
}

void write_cache(const std::string& file, const std::string& path, int32_t algo_id, const KsLtAlgo& algo,
                 const std::string& candidates) {
  ksjson::Writer w('{');
  w.key("path");
  w.str(path);
  w.key("algo_id");
  w.integer(algo_id);
  w.key("algo");
  w.str(algo_hex(algo));
  w.key("candidates");
  w.str(candidates);
  w.close('}');
  const std::string tmp = file + ".tmp";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(tmp.c_str(), "wb"), &std::fclose);
  if (!f) return;
  const bool written = std::fwrite(w.out.data(), 1, w.out.size(), f.get()) == w.out.size();
  if (std::fclose(f.release()) != 0 || !written) {
    std::remove(tmp.c_str());
    return;
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) std::remove(tmp.c_str());
}

}  // namespace ks_lt
