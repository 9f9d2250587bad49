// The component tar reader: any archive unpacks into its folder or fails with TarFormatError (or a
// file-system error where entries clash on disk, a file where a folder must go), and nothing lands
// outside that folder. The input is the tar itself, compressed here, so mutations act on its records.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/components/tar_reader.h"
#include "tests/fuzz/fuzz_temp.h"

namespace fs = std::filesystem;

namespace {

std::string gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, size), '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The names directly inside a folder.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = ksfuzz::tempDir();
  const fs::path archive = dir / "object.gz", outer = dir / "out", folder = outer / "x";
  ksfuzz::writeFile(archive, gzip(data, size));
  try {
    ks::TarReader::extractGz(archive, folder);
  } catch (const ks::TarFormatError&) {
  } catch (const fs::filesystem_error&) {
  }
  if (names(outer) != std::vector<std::string>{"x"}) std::abort();
  if (names(dir).size() != 2) std::abort();  // object.gz and out
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const auto type = fs::symlink_status(e.path()).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) std::abort();
  }
  fs::remove_all(outer);
  return 0;
}
