/*
 * Turns a file, or a folder packed as a tar stream, into one gzip object and reports the digest
 * and size of the compressed result. Data flows in pieces from copyFile or writeTar through
 * GzipFile into a temporary file, which is renamed once complete. Tar owner, mode and time fields
 * are constants, so they add nothing that varies between machines.
 */
#include "packs/components/object_writer.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/digest/file_hashing.h"

namespace kspack {

namespace fs = std::filesystem;

namespace {

class GzipFile {
 public:
  explicit GzipFile(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc), path_(path) {
    if (!out_) throw std::runtime_error("cannot create " + path.string());
    // windowBits 15 + 16: a gzip wrapper whose header has no name and a zero time stamp.
    if (deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
  }
  ~GzipFile() { deflateEnd(&z_); }

  void write(const char* data, size_t n) { pump(data, n, Z_NO_FLUSH); }
  void finish() {
    pump(nullptr, 0, Z_FINISH);
    out_.flush();
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
  }

 private:
  // Runs deflate until it leaves room in the output buffer, which means the input is used up; with
  // Z_FINISH it also goes on until the stream end is reported. A call without input is harmless,
  // as only Z_STREAM_ERROR throws.
  void pump(const char* data, size_t n, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(n);
    char buf[1 << 16];
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed for " + path_.string());
      out_.write(buf, static_cast<std::streamsize>(sizeof buf - z_.avail_out));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }

  z_stream z_{};
  std::ofstream out_;
  fs::path path_;
};

void copyFile(const fs::path& file, GzipFile& gz) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read is usually short, so gcount gives the bytes really read.
    gz.write(buf.data(), static_cast<size_t>(in.gcount()));
  }
}

// Writes value right-aligned with leading zeros and a final NUL: 0644 in width 8 becomes "0000644"
// plus NUL. A value needing more than width - 1 digits throws.
void octal(char* field, size_t width, uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
    value >>= 3;
  } while (value != 0);
  if (digits.size() > width - 1) throw std::runtime_error("tar field too small");
  std::memset(field, '0', width - 1);
  std::memcpy(field + (width - 1 - digits.size()), digits.data(), digits.size());
  field[width - 1] = '\0';
}

// One ustar header of a regular file; a name over 100 bytes is split into prefix and name at a "/".
void tarHeader(const std::string& name, uint64_t size, GzipFile& gz) {
  char h[512] = {};
  std::string prefix, rest = name;
  if (rest.size() > 100) {
    // The search starts at index 155, so the prefix fits its 155-byte field; the slash itself is
    // stored in neither part.
    size_t cut = rest.rfind('/', 155);
    if (cut == std::string::npos || rest.size() - cut - 1 > 100) throw std::runtime_error("tar name too long: " + name);
    prefix = rest.substr(0, cut);
    rest = rest.substr(cut + 1);
  }
  std::memcpy(h, rest.data(), rest.size());
  octal(h + 100, 8, 0644);
  octal(h + 108, 8, 0);
  octal(h + 116, 8, 0);
  octal(h + 124, 12, size);
  octal(h + 136, 12, 0);
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memcpy(h + 345, prefix.data(), prefix.size());
  // The checksum is summed with its own eight bytes as spaces, so this must follow every other
  // field. The largest possible sum, 512 * 255 = 130560, fits the six octal digits written below.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  octal(h + 148, 7, sum);
  h[155] = ' ';
  gz.write(h, sizeof h);
}

void writeTar(const fs::path& folder, GzipFile& gz) {
  static const char zeros[1024] = {};
  for (const ks::PackageFile& f : ks::packageFiles(folder.string())) {
    const uint64_t size = fs::file_size(f.full);
    tarHeader(f.relative, size, gz);
    copyFile(f.full, gz);
    // Pads the data to a whole 512-byte block: size 1000 gets 24 zeros, and the outer modulo makes
    // size 1024 get none.
    gz.write(zeros, (512 - size % 512) % 512);
  }
  // Two zero blocks mark the end of a tar archive.
  gz.write(zeros, sizeof zeros);
}

}  // namespace

WrittenObject writeObject(const fs::path& source, const fs::path& object) {
  const fs::path tmp = object.string() + ".tmp";
  {
    GzipFile gz(tmp);
    if (fs::is_directory(source))
      writeTar(source, gz);
    else
      copyFile(source, gz);
    // Must come before the rename: it writes the gzip trailer and reports a failed write, which
    // the destructor does not. Leaving the block then closes the file.
    gz.finish();
  }
  fs::rename(tmp, object);
  return describeObject(object);
}

WrittenObject describeObject(const fs::path& object) {
  return {ks::sha256File(object.string()), static_cast<int64_t>(fs::file_size(object))};
}

}  // namespace kspack
