/*
 * Decodes a gzip file in pieces of up to 256 KiB, so memory use does not grow with the archive.
 * The outer loop reads, and the inner one runs inflate until that input is used up. The sink
 * receives data before the end of the stream has been checked, so a caller must discard what it
 * got if an exception follows.
 */
#include "core/components/gzip_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "core/files/unique_fd.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

struct Inflater {
  z_stream z{};
  Inflater() {
    // For zlib, 15 is the largest window and the added 16 means that only a gzip wrapper is
    // accepted.
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  }
  ~Inflater() { inflateEnd(&z); }
};

}  // namespace

void gunzipFile(const fs::path& archive, const std::function<void(const char*, size_t)>& sink) {
  UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw fs::filesystem_error("cannot open", archive, std::error_code(errno, std::generic_category()));
  Inflater inf;
  std::vector<unsigned char> input(1 << 18), output(1 << 18);
  bool inMember = false;  // inside a member that has not ended yet
  for (;;) {
    ssize_t n = ::read(in.get(), input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fs::filesystem_error("cannot read", archive, std::error_code(errno, std::generic_category()));
    if (n == 0) break;
    inf.z.next_in = input.data();
    inf.z.avail_in = static_cast<uInt>(n);
    while (inf.z.avail_in > 0) {
      // zlib stops after one member: a further member starts a fresh stream.
      if (!inMember && inf.z.total_in > 0 && inflateReset(&inf.z) != Z_OK) throw GzipFormatError("cannot restart the decoder");
      inMember = true;
      inf.z.next_out = output.data();
      inf.z.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&inf.z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw GzipFormatError(inf.z.msg ? inf.z.msg : "invalid gzip data");
      // The chunk can be empty, for instance when the input so far held only header bytes.
      sink(reinterpret_cast<const char*>(output.data()), output.size() - inf.z.avail_out);
      if (rc == Z_STREAM_END) inMember = false;
    }
  }
  // Ending between members is fine; ending inside one means a cut file, and a zero total means an
  // empty one.
  if (inMember || inf.z.total_in == 0) throw GzipFormatError("unexpected end of file");
}

}  // namespace ks
