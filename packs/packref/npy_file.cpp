#include "packs/packref/npy_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ks::packref {
namespace {

std::runtime_error fault(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

// The value text of `key` in the header dict, up to the next top-level comma or closing brace.
std::string headerValue(const std::string& header, const std::string& key, const std::string& path) {
  auto at = header.find("'" + key + "'");
  if (at == std::string::npos) throw fault(path, "header has no '" + key + "'");
  at = header.find(':', at);
  if (at == std::string::npos) throw fault(path, "malformed header");
  ++at;
  while (at < header.size() && header[at] == ' ') ++at;
  int depth = 0;
  size_t end = at;
  for (; end < header.size(); ++end) {
    char c = header[end];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
  }
  return header.substr(at, end - at);
}

size_t itemSize(const std::string& descr, const std::string& path) {
  if (descr.size() < 3 || (descr[0] != '<' && descr[0] != '|')) throw fault(path, "unsupported dtype " + descr);
  return static_cast<size_t>(std::stoul(descr.substr(2)));
}

}  // namespace

NpyArray readNpy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fault(path, "cannot open");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0) throw fault(path, "not a .npy file");
  if (bytes[6] != 1) throw fault(path, "only .npy version 1.0 is read here");
  size_t hlen = bytes[8] | (bytes[9] << 8);
  if (10 + hlen > bytes.size()) throw fault(path, "truncated header");
  std::string header(bytes.begin() + 10, bytes.begin() + 10 + static_cast<long>(hlen));

  NpyArray a;
  std::string descr = headerValue(header, "descr", path);
  if (descr.size() < 2) throw fault(path, "malformed descr");
  a.descr = descr.substr(1, descr.size() - 2);
  if (headerValue(header, "fortran_order", path) != "False") throw fault(path, "Fortran order is not supported");
  std::string shape = headerValue(header, "shape", path);
  size_t count = 1;
  for (size_t i = 1; i < shape.size();) {
    if (std::isdigit(static_cast<unsigned char>(shape[i]))) {
      size_t used = 0;
      int64_t d = std::stoll(shape.substr(i), &used);
      a.shape.push_back(d);
      count *= static_cast<size_t>(d);
      i += used;
    } else {
      ++i;
    }
  }
  size_t want = count * itemSize(a.descr, path);
  if (bytes.size() - 10 - hlen != want) throw fault(path, "data size does not match the shape");
  a.data.assign(bytes.begin() + 10 + static_cast<long>(hlen), bytes.end());
  return a;
}

void writeNpy(const std::string& path, const NpyArray& a) {
  std::string shape = "(";
  for (size_t i = 0; i < a.shape.size(); ++i) shape += std::to_string(a.shape[i]) + (a.shape.size() == 1 ? "," : i + 1 < a.shape.size() ? ", " : "");
  shape += ")";
  std::string header = "{'descr': '" + a.descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
  // Pad with spaces so the data starts on a 64-byte boundary, as NumPy does.
  size_t total = 10 + header.size() + 1;
  header.append((64 - total % 64) % 64, ' ');
  header += '\n';
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw fault(tmp, "cannot create");
    uint16_t hlen = static_cast<uint16_t>(header.size());
    out.write("\x93NUMPY\x01\x00", 8);
    out.put(static_cast<char>(hlen & 0xff));
    out.put(static_cast<char>(hlen >> 8));
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(a.data.data()), static_cast<std::streamsize>(a.data.size()));
    if (!out.flush()) throw fault(tmp, "write failed");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw fault(path, "cannot rename into place");
}

}  // namespace ks::packref
