/*
 * Unpacks a gzip-compressed tar archive as a push stream. gunzipFile hands over inflated chunks of
 * whatever length, and feed cuts them into 512-byte headers, file bytes and the fill after each
 * file. A complete header creates a folder or opens a file, and the file's bytes then go straight
 * to disk, so memory use does not grow with the archive. remaining_ and out_ together say which
 * kind of bytes come next. finish must follow the last chunk, because only then can a missing end
 * be told from a pause between chunks.
 */
#include "core/components/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "core/components/gzip_stream.h"
#include "core/encoding/ascii_text.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Stops at the first NUL or at the full width, because a value that fills its header field has no
// terminator. A name of exactly 100 characters is therefore read whole and does not run into the
// next field.
std::string field(const char* h, size_t offset, size_t width) {
  const char* start = h + offset;
  return std::string(start, std::find(start, start + width, '\0'));
}

// Reads the size as octal text after trimming: "00000001750" gives 1*512 + 7*64 + 5*8 = 1000
// bytes. An empty field counts as 0. A character outside 0 to 7 throws, so sizes stored in binary
// form are refused and not misread.
uint64_t octalSize(const char* h) {
  const std::string text = trim(field(h, 124, 12));
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') throw TarFormatError("bad tar size field: " + text);
    // Up to this limit v * 8 + 7 is at most UINT64_MAX, so the next step cannot wrap around.
    if (v > (UINT64_MAX >> 3)) throw TarFormatError("bad tar size field: " + text);
    v = v * 8 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

class Extractor {
 public:
  explicit Extractor(fs::path root) : root_(std::move(root)) {}

  // Each turn of the loop uses up one piece of the chunk: file data or fill while remaining_ is
  // above 0, otherwise header bytes. A chunk may end anywhere, so the position is kept in the
  // fields between calls.
  void feed(const char* data, size_t n) {
    while (n > 0) {
      if (ended_) return;  // after the end record: read to the end, ignored
      if (remaining_ > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, n));
        // With no open file the bytes are the fill after the last one; they are counted but not
        // written.
        if (out_) writeOut(data, take);
        remaining_ -= take;
        data += take;
        n -= take;
        // Runs once at the end of the data, which sets remaining_ to the fill, and once more at
        // the end of the fill, where out_ is already empty and nothing happens.
        if (remaining_ == 0) finishEntry();
        continue;
      }
      // A header may arrive split over chunks. With 300 bytes already held, a chunk of 1000 gives
      // 212 to complete the record, and the other 788 go round the loop again.
      const size_t take = std::min(n, header_.size() - filled_);
      std::copy(data, data + take, header_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += take;
      data += take;
      n -= take;
      if (filled_ == header_.size()) {
        // Reset before onRecord, so that the next header starts at the front of the buffer.
        filled_ = 0;
        onRecord();
      }
    }
  }

  // Throws when no all-zero record was seen, even if the last file was complete, since the archive
  // may have been cut between two entries. A file still open is closed first.
  void finish() {
    if (out_) out_.reset();
    if (!ended_ || remaining_ > 0) throw TarFormatError("truncated tar");
  }

 private:
  void onRecord() {
    const char* h = header_.data();
    // One record of zeros is enough to end the archive; a second one is not waited for.
    if (std::all_of(header_.begin(), header_.end(), [](char c) { return c == '\0'; })) {
      ended_ = true;
      return;
    }
    // The header splits a long path in two: up to 100 bytes of name at offset 0 and up to 155
    // bytes of leading folders at offset 345, joined with a slash.
    std::string name = field(h, 0, 100);
    const std::string prefix = field(h, 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
    const fs::path target = (root_ / name).lexically_normal();
    const fs::path rel = target.lexically_relative(root_);
    // The check runs on the normalised path, before anything is created. Under /data/ks, "a/../b"
    // becomes "b" and passes, while "../x" becomes /data/x, whose relative path starts with ".."
    // and is refused. An absolute name needs its own test because operator/ drops the root in
    // front of it.
    if (fs::path(name).is_absolute() || rel.empty() || *rel.begin() == "..")
      throw TarFormatError("tar path leaves its folder: " + name);
    const char type = h[156];
    if (type == '5') {
      fs::create_directories(target);
    } else if (type == '\0' || type == '0') {
      // Both '\0' and '0' mark a regular file; the NUL form comes from older tar writers.
      startFile(target, octalSize(h));
    } else {
      throw TarFormatError("unsupported tar entry type " + std::to_string(static_cast<unsigned char>(type)) + ": " + name);
    }
  }

  void startFile(const fs::path& target, uint64_t size) {
    // An archive may list a file without an entry for its folder, so the parents are made here.
    fs::create_directories(target.parent_path());
    out_.emplace(target, std::ios::binary | std::ios::trunc);
    if (!*out_) throw fs::filesystem_error("cannot create", target, std::make_error_code(std::errc::io_error));
    target_ = target;
    size_ = size;
    remaining_ = size;
    // An empty file has no data bytes to trigger finishEntry from feed, so it is closed at once.
    if (size == 0) finishEntry();
  }

  void writeOut(const char* data, size_t n) {
    if (!out_->write(data, static_cast<std::streamsize>(n)))
      throw fs::filesystem_error("cannot write", target_, std::error_code(errno, std::generic_category()));
  }

  void finishEntry() {
    if (out_) {
      // Closing flushes the stream's buffer, so a full disk may show only now; the state is
      // checked after the close for that reason. The fill is then worked out from size_: 1000
      // bytes leave 488 in the last record and need 24 more, while 1024 bytes need none.
      out_->close();
      if (out_->fail()) throw fs::filesystem_error("cannot write", target_, std::error_code(errno, std::generic_category()));
      out_.reset();
      // The data's fill up to the next 512-byte record follows; skip it as data without a file.
      remaining_ = (512 - size_ % 512) % 512;
      size_ = 0;
    }
  }

  fs::path root_;
  std::array<char, 512> header_{};
  size_t filled_ = 0;
  // remaining_ counts file bytes while out_ is open and fill bytes afterwards. size_ keeps the
  // full length, because remaining_ has reached 0 by the time the fill is computed.
  uint64_t remaining_ = 0, size_ = 0;
  bool ended_ = false;
  std::optional<std::ofstream> out_;
  fs::path target_;
};

}  // namespace

void TarReader::extractGz(const fs::path& archive, const fs::path& folder) {
  fs::create_directories(folder);
  fs::path root = fs::absolute(folder).lexically_normal();
  // A folder given with a trailing separator ends in an empty path element; it is dropped so that
  // root_ has one form for the relative-path check.
  if (root.filename().empty()) root = root.parent_path();
  Extractor x(root);
  gunzipFile(archive, [&](const char* data, size_t n) { x.feed(data, n); });
  x.finish();
}

}  // namespace ks
