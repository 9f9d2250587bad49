// Helpers of the component tests: scratch data folders, gzip of bytes, and tables built from files.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/components/component_table.h"
#include "core/json/json.h"
#include "core/digest/sha256.h"
#include "core/model/model_test_support.h"

namespace kstest {

// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
// format. The length is narrowed to uInt, so inputs must stay below 4 GiB.
inline std::string gzipBytes(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so a single deflate call with Z_FINISH can write the whole stream;
  // the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Unpacks in pieces of 64 KiB until zlib reports the end of the stream. Empty or cut-off input
// never gets there and throws, after the zlib state has been released.
inline std::string gunzipBytes(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // What inflate left unused of the buffer tells how much it wrote, since the last piece is
    // usually shorter.
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return out;
}

// A file component row of the bytes, compressed as the build's objects are.
inline ks::Json fileRow(const std::string& bytes) {
  const std::string gz = gzipBytes(bytes);
  return ks::Json::object({{"gz_sha", ks::sha256Hex(gz)},
                           {"gz_size", static_cast<int64_t>(gz.size())},
                           {"kind", "file"},
                           {"sha", ks::sha256Hex(bytes)},
                           {"size", static_cast<int64_t>(bytes.size())}});
}

// A table of file rows for the given contents and NVIDIA pins (file name -> content) of "linux-x64".
inline ks::ComponentTable tableOf(const std::vector<std::string>& contents,
                                  const std::map<std::string, std::string>& nvidia = {},
                                  const std::string& manifest = "{\"suite\": \"t\"}\n") {
  ks::JsonArray rows;
  ks::JsonObject pins;
  for (const auto& c : contents) rows.push_back(fileRow(c));
  for (const auto& [name, c] : nvidia) {
    // A pinned library gets a component row too, and its pin equals that row's digest, which is
    // how a missing library can be matched to an object to download.
    rows.push_back(fileRow(c));
    pins.set(name, ks::sha256Hex(c));
  }
  ks::Json doc = ks::Json::object({{"components", ks::Json(rows)}});
  // Leaves the key out when there are no pins, so such a table has no NVIDIA list for the
  // platform.
  if (!nvidia.empty()) doc.set("nvidia", ks::Json::object({{"linux-x64", ks::Json(pins)}}));
  return ks::ComponentTable::fromJson(doc, manifest);
}

// Nanoseconds matter here: with whole seconds, a rewrite shortly after the first write would look
// like no change.
inline int64_t mtimeNs(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace kstest
