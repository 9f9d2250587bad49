/*
 * Moves whole .npy files between disk and memory: a read loads all the bytes before decoding them,
 * and a write encodes the array fully before the file is touched.
 */
#include "packs/packref/npy_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/files/atomic_write.h"
#include "core/tensor/npy.h"

namespace ks::packref {

NDArray readNpy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return decodeNpy(bytes);
  } catch (const std::exception& e) {
    // decodeNpy sees bytes and no path, so the path is put in front of its message here.
    throw std::runtime_error(path + ": " + e.what());
  }
}

void writeNpy(const std::string& path, const NDArray& array) {
  const std::vector<std::uint8_t> bytes = encodeNpy(array);
  atomicWrite(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ks::packref
