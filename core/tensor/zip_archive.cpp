/*
 * Parses ZIP archives held in memory and writes new ones front to back without seeking.
 * ZipReader's constructor finds the end record, follows it to the central directory, fills
 * members_ and runs checkBounds; storedContent and extract then reach a member's bytes through
 * memberData and dataStart, and verify size and CRC-32. ZipWriter needs a descriptor positioned
 * where the archive starts, addStored for each member, then finish once. Its position_ counts the
 * bytes written so far and supplies the offsets that finish puts in the directory.
 */
#include "core/tensor/zip_archive.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace ks {
namespace {

// Signatures as little-endian numbers: 0x04034b50 is the bytes 50 4b 03 04 in the file.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t k32Max = 0xFFFFFFFFu;
// Deflate cannot expand data by more than about 1032:1; a larger declared size is a lie we refuse to allocate.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

struct Cursor {
  std::span<const std::uint8_t> bytes;
  // Little-endian value of n bytes, at most 8: 34 12 reads as 0x1234. There is no bounds check
  // here, so callers establish the range first.
  std::uint64_t u(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= static_cast<std::uint64_t>(bytes[at + k]) << (8 * k);
    return v;
  }
  // Written as a subtraction because at + n could wrap with 64-bit values taken from the file; at
  // is tested first so the subtraction cannot.
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
};

// Appends the low n bytes of v, lowest first, and drops the rest: 0x800 with n = 2 gives 00 08.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

ZipReader::ZipReader(std::span<const std::uint8_t> archive) : archive_(archive) {
  const Cursor c{archive};
  if (archive.size() < 22) throw ZipFormatError("not a ZIP archive");
  // The end record is the last one whose comment fits in the file; the comment is at most 65535 bytes.
  std::uint64_t end = UINT64_MAX;
  const std::uint64_t lowest = archive.size() > 22 + 65535 ? archive.size() - 22 - 65535 : 0;
  // Searches backwards. The decrement sits in the condition, so the first position tried is size -
  // 22 and the last is lowest itself, even when that is 0.
  for (std::uint64_t at = archive.size() - 22 + 1; at-- > lowest;) {
    if (c.u(at, 4) == kEndSig && at + 22 + c.u(at + 20, 2) <= archive.size()) {
      end = at;
      break;
    }
  }
  if (end == UINT64_MAX) throw ZipFormatError("not a ZIP archive");

  std::uint64_t count = c.u(end + 10, 2);
  std::uint64_t dirSize = c.u(end + 12, 4);
  std::uint64_t dirOffset = c.u(end + 16, 4);
  // A field at its maximum hints that the real value is in the ZIP64 record. With no locator in
  // the 20 bytes before the end record, the values are taken literally, so exactly 65535 members
  // still works.
  if (count == 0xFFFF || dirSize == k32Max || dirOffset == k32Max) {
    if (end >= 20 && c.u(end - 20, 4) == kZip64LocatorSig) {
      const std::uint64_t at = c.u(end - 20 + 8, 8);
      // 56 bytes cover the last field read below, at offset 48 and 8 long.
      if (!c.has(at, 56) || c.u(at, 4) != kZip64EndSig) throw ZipFormatError("damaged ZIP64 end record");
      count = c.u(at + 32, 8);
      dirSize = c.u(at + 40, 8);
      dirOffset = c.u(at + 48, 8);
    }
  }
  // From here dirOffset + dirSize cannot wrap, and a read that ends by dirEnd is inside the
  // archive.
  if (!c.has(dirOffset, dirSize)) throw ZipFormatError("central directory outside the archive");

  std::uint64_t at = dirOffset;
  const std::uint64_t dirEnd = dirOffset + dirSize;
  // count is not used to reserve memory: an inflated one fails at the first entry that does not
  // fit in the directory.
  for (std::uint64_t k = 0; k < count; ++k) {
    if (at + 46 > dirEnd || c.u(at, 4) != kCentralSig) throw ZipFormatError("damaged central directory");
    ZipMember m;
    const std::uint64_t flags = c.u(at + 8, 2);
    m.method = static_cast<std::uint16_t>(c.u(at + 10, 2));
    m.crc32 = static_cast<std::uint32_t>(c.u(at + 16, 4));
    m.compressedSize = c.u(at + 20, 4);
    m.uncompressedSize = c.u(at + 24, 4);
    const std::uint64_t nameLength = c.u(at + 28, 2);
    const std::uint64_t extraLength = c.u(at + 30, 2);
    const std::uint64_t commentLength = c.u(at + 32, 2);
    m.localHeaderOffset = c.u(at + 42, 4);
    const std::uint64_t next = at + 46 + nameLength + extraLength + commentLength;
    if (next > dirEnd) throw ZipFormatError("damaged central directory");
    m.name.assign(reinterpret_cast<const char*>(archive.data() + at + 46), nameLength);
    if (flags & 1) throw ZipFormatError("member " + m.name + " is encrypted");

    // ZIP64 extra field: the 64-bit values of exactly those fields that hold 0xFFFFFFFF, in this order.
    std::uint64_t e = at + 46 + nameLength;
    const std::uint64_t extraEnd = e + extraLength;
    // Each record is a 2-byte id, a 2-byte size and the data. One that runs past the extra area
    // ends the walk without an error.
    while (e + 4 <= extraEnd) {
      const std::uint64_t id = c.u(e, 2);
      const std::uint64_t size = c.u(e + 2, 2);
      if (e + 4 + size > extraEnd) break;
      if (id == 1) {
        std::uint64_t f = e + 4;
        const std::uint64_t fEnd = f + size;
        // Consumes 8 bytes only for a field at its maximum. With both sizes at 0xFFFFFFFF and an
        // offset of 100, it reads 16 bytes and leaves the offset alone.
        auto take = [&](std::uint64_t& field) {
          if (field != k32Max) return;
          if (f + 8 > fEnd) throw ZipFormatError("damaged ZIP64 field of member " + m.name);
          field = c.u(f, 8);
          f += 8;
        };
        // The uncompressed size comes first here, although the entry itself lists the compressed
        // size first.
        take(m.uncompressedSize);
        take(m.compressedSize);
        take(m.localHeaderOffset);
      }
      e += 4 + size;
    }
    m.isDirectory = !m.name.empty() && m.name.back() == '/';
    members_.push_back(std::move(m));
    at = next;
  }
  checkBounds();
}

// Collects the byte range of each readable member, from its local header to the end of its data,
// sorts the ranges by start and compares neighbours.
void ZipReader::checkBounds() const {
  // A directory may point many entries at the same deflated bytes, each inflating in full: members
  // must not share bytes, and all of them together may not promise more than the file can inflate to.
  struct Span {
    std::uint64_t begin, end;
    const std::string* name;
  };
  std::vector<Span> spans;
  std::uint64_t total = 0;
  for (const ZipMember& m : members_) {
    // Saturating sum: declared sizes that would pass UINT64_MAX stop there instead of wrapping to
    // a small total.
    total += std::min<std::uint64_t>(m.uncompressedSize, UINT64_MAX - total);
    // A member with a bad local header or data past the end is left out, so the archive still
    // opens; memberData throws when that member is read.
    if (auto start = dataStart(m); start && Cursor{archive_}.has(*start, m.compressedSize)) {
      spans.push_back({m.localHeaderOffset, *start + m.compressedSize, &m.name});
    }
  }
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < spans.size(); ++i) {
    // Touching ranges pass: 0 to 100 and 100 to 180 are fine. A range includes at least the
    // 30-byte header, so two entries for one empty member still collide.
    if (spans[i].begin < spans[i - 1].end) {
      throw ZipFormatError("members " + *spans[i - 1].name + " and " + *spans[i].name + " overlap");
    }
  }
  // Dividing avoids overflow in size * 1032. A 1000-byte archive may declare up to 1033031 bytes
  // in total.
  if (total / kMaxDeflateRatio > archive_.size()) {
    throw ZipFormatError("members declare " + std::to_string(total) + " bytes, more than the archive's " +
                         std::to_string(archive_.size()) + " bytes can inflate to");
  }
}

// Uses the name and extra lengths of the local header, since its extra field may differ from the
// directory's. A header at 0 with a 5-byte name and 20 extra bytes gives 55. The result may lie
// past the archive, so callers check it.
std::optional<std::uint64_t> ZipReader::dataStart(const ZipMember& m) const {
  const Cursor c{archive_};
  const std::uint64_t at = m.localHeaderOffset;
  if (!c.has(at, 30) || c.u(at, 4) != kLocalSig) return std::nullopt;
  return at + 30 + c.u(at + 26, 2) + c.u(at + 28, 2);
}

std::span<const std::uint8_t> ZipReader::memberData(const ZipMember& m) const {
  const auto start = dataStart(m);
  if (!start) throw ZipFormatError("damaged local header of member " + m.name);
  if (!Cursor{archive_}.has(*start, m.compressedSize)) throw ZipFormatError("member " + m.name + " runs past the archive");
  return archive_.subspan(*start, m.compressedSize);
}

std::span<const std::uint8_t> ZipReader::storedContent(const ZipMember& m) const {
  if (m.method != 0) throw ZipFormatError("member " + m.name + " is not stored");
  const auto data = memberData(m);
  if (m.compressedSize != m.uncompressedSize) {
    throw ZipFormatError("stored member " + m.name + " has two different sizes");
  }
  if (crc32_z(0, data.data(), data.size()) != m.crc32) {
    throw ZipFormatError("member " + m.name + " fails its CRC-32 check");
  }
  return data;
}

std::vector<std::uint8_t> ZipReader::extract(const ZipMember& m) const {
  if (m.method == 0) {
    const auto data = storedContent(m);
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  const auto data = memberData(m);
  const std::uint8_t* in = data.data();

  std::vector<std::uint8_t> out;
  if (m.method == 8) {
    // Checked before the allocation. The + 1 leaves slack for tiny streams: 2 compressed bytes may
    // declare up to 4127.
    if (m.uncompressedSize / kMaxDeflateRatio > m.compressedSize + 1) {
      throw ZipFormatError("member " + m.name + " declares more bytes than it can inflate to");
    }
    out.resize(m.uncompressedSize);
    z_stream z{};
    // Negative window bits select raw deflate, because ZIP members carry no zlib header or
    // trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ZipFormatError("cannot start inflating member " + m.name);
    // inLeft and outLeft count bytes not yet handed to zlib, whose own counters are uInt; larger
    // members go through in chunks of at most UINT_MAX.
    std::uint64_t inLeft = m.compressedSize;
    std::uint64_t outLeft = m.uncompressedSize;
    z.next_in = const_cast<Bytef*>(in);
    z.next_out = out.data();
    std::uint8_t spare = 0;  // one byte past the declared size tells "too long" from "exactly right"
    bool spareUsed = false;
    int rc = Z_OK;
    while (rc == Z_OK) {
      if (z.avail_in == 0) {
        z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(inLeft, UINT_MAX));
        inLeft -= z.avail_in;
      }
      if (z.avail_out == 0) {
        if (outLeft == 0) {
          // The spare byte is full and the stream has not ended, so the member is too long.
          if (spareUsed) break;
          z.next_out = &spare;
          z.avail_out = 1;
          spareUsed = true;
        } else {
          z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(outLeft, UINT_MAX));
          outLeft -= z.avail_out;
        }
      }
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) break;  // input ran out before the end
      // Z_BUF_ERROR only means no progress was possible; the next round refills whichever side is
      // empty.
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    const bool overlong = spareUsed && z.avail_out == 0;
    // For 100 declared bytes, a stream of 99 leaves avail_out at 1 with no spare in use and fails;
    // one of 100 ends with 0, or with the spare offered but untouched; one of 101 fills the spare.
    const bool complete = rc == Z_STREAM_END && outLeft == 0 && z.avail_out == (spareUsed ? 1u : 0u);
    // Runs before the throws below so that zlib's state is freed on the error paths too.
    inflateEnd(&z);
    if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      throw ZipFormatError("member " + m.name + " is damaged (bad deflate data)");
    }
    if (overlong || !complete) {
      throw ZipFormatError("member " + m.name + " does not inflate to its declared " +
                           std::to_string(m.uncompressedSize) + " bytes");
    }
  } else {
    throw ZipFormatError("member " + m.name + " uses unsupported compression method " + std::to_string(m.method));
  }
  if (crc32_z(0, out.data(), out.size()) != m.crc32) {
    throw ZipFormatError("member " + m.name + " fails its CRC-32 check");
  }
  return out;
}

ZipWriter::ZipWriter(int fd, std::string pathForErrors) : fd_(fd), path_(std::move(pathForErrors)) {}

// Loops because write may accept only part of the data. position_ advances by what was accepted,
// which keeps later offsets right.
void ZipWriter::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::filesystem::filesystem_error("cannot write", path_, std::error_code(errno, std::system_category()));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    position_ += static_cast<std::uint64_t>(n);
  }
}

// The header precedes the data and is not revisited, so size and CRC-32 are computed over the
// pieces first. They are read again for writing and must not change in between.
void ZipWriter::addStored(const std::string& name, std::span<const std::span<const std::uint8_t>> pieces,
                          std::time_t modified) {
  // position_ is still the start of this member's local header, the offset the directory needs.
  Entry e{name, 0, 0, position_, 0, 0};
  uLong crc = crc32_z(0, nullptr, 0);
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;  // crc32_z(crc, NULL, 0) restarts the checksum
    crc = crc32_z(crc, piece.data(), piece.size());
    e.size += piece.size();
  }
  e.crc32 = static_cast<std::uint32_t>(crc);
  std::tm t{};
  localtime_r(&modified, &t);
  if (t.tm_year < 80) t = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};  // DOS dates start in 1980
  // Seconds are kept in steps of two: 13:45:30 packs as 13 << 11 | 45 << 5 | 15 = 28079.
  e.dosTime = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  e.dosDate = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);

  // A size equal to 0xFFFFFFFF needs ZIP64 too, because that value is the marker.
  const bool zip64 = e.size >= k32Max;
  std::vector<std::uint8_t> h;
  putLe(h, kLocalSig, 4);
  putLe(h, zip64 ? 45 : 20, 2);
  // Flag 0x800 declares the name to be UTF-8.
  putLe(h, isAscii(name) ? 0 : 0x800, 2);
  putLe(h, 0, 2);
  putLe(h, e.dosTime, 2);
  putLe(h, e.dosDate, 2);
  putLe(h, e.crc32, 4);
  putLe(h, zip64 ? k32Max : e.size, 4);
  putLe(h, zip64 ? k32Max : e.size, 4);
  putLe(h, name.size(), 2);
  // 20 bytes: id and length take 4, the two 64-bit sizes 16.
  putLe(h, zip64 ? 20 : 0, 2);
  h.insert(h.end(), name.begin(), name.end());
  if (zip64) {
    putLe(h, 1, 2);
    putLe(h, 16, 2);
    putLe(h, e.size, 8);
    putLe(h, e.size, 8);
  }
  write(h.data(), h.size());
  for (const auto& piece : pieces) write(piece.data(), piece.size());
  entries_.push_back(std::move(e));
}

// Builds the directory and end records in memory and appends them in one go, so it must follow the
// last addStored.
void ZipWriter::finish() {
  const std::uint64_t dirOffset = position_;
  std::vector<std::uint8_t> d;
  for (const Entry& e : entries_) {
    const bool bigSize = e.size >= k32Max;
    const bool bigOffset = e.offset >= k32Max;
    // Unlike the local header, this field may also hold the offset. A small member past 4 GiB has
    // extra = 8, and 12 is written as the extra length.
    const std::uint64_t extra = (bigSize ? 16 : 0) + (bigOffset ? 8 : 0);
    putLe(d, kCentralSig, 4);
    putLe(d, (3 << 8) | (extra ? 45 : 20), 2);  // made by Unix
    putLe(d, extra ? 45 : 20, 2);
    putLe(d, isAscii(e.name) ? 0 : 0x800, 2);
    putLe(d, 0, 2);
    putLe(d, e.dosTime, 2);
    putLe(d, e.dosDate, 2);
    putLe(d, e.crc32, 4);
    putLe(d, bigSize ? k32Max : e.size, 4);
    putLe(d, bigSize ? k32Max : e.size, 4);
    putLe(d, e.name.size(), 2);
    putLe(d, extra ? extra + 4 : 0, 2);
    putLe(d, 0, 2);  // comment
    putLe(d, 0, 2);  // disk
    putLe(d, 0, 2);  // internal attributes
    putLe(d, std::uint64_t{0100644} << 16, 4);  // regular file, rw-r--r--
    putLe(d, bigOffset ? k32Max : e.offset, 4);
    d.insert(d.end(), e.name.begin(), e.name.end());
    if (extra) {
      putLe(d, 1, 2);
      putLe(d, extra, 2);
      if (bigSize) {
        putLe(d, e.size, 8);
        putLe(d, e.size, 8);
      }
      if (bigOffset) putLe(d, e.offset, 8);
    }
  }
  const std::uint64_t dirSize = d.size();
  const std::uint64_t count = entries_.size();
  const bool zip64 = count >= 0xFFFF || dirSize >= k32Max || dirOffset >= k32Max;
  if (zip64) {
    const std::uint64_t zip64End = dirOffset + dirSize;
    putLe(d, kZip64EndSig, 4);
    // The record's size without its signature and this field: 56 - 12 = 44.
    putLe(d, 44, 8);
    putLe(d, (3 << 8) | 45, 2);
    putLe(d, 45, 2);
    putLe(d, 0, 4);
    putLe(d, 0, 4);
    putLe(d, count, 8);
    putLe(d, count, 8);
    putLe(d, dirSize, 8);
    putLe(d, dirOffset, 8);
    // The locator is 20 bytes and must directly precede the end record, where the reader looks for
    // it.
    putLe(d, kZip64LocatorSig, 4);
    putLe(d, 0, 4);
    putLe(d, zip64End, 8);
    putLe(d, 1, 4);
  }
  putLe(d, kEndSig, 4);
  putLe(d, 0, 2);
  putLe(d, 0, 2);
  // Clamped values are the markers that send a reader to the ZIP64 record: 70000 members are
  // written as 0xFFFF.
  putLe(d, std::min<std::uint64_t>(count, 0xFFFF), 2);
  putLe(d, std::min<std::uint64_t>(count, 0xFFFF), 2);
  putLe(d, std::min<std::uint64_t>(dirSize, k32Max), 4);
  putLe(d, std::min<std::uint64_t>(dirOffset, k32Max), 4);
  putLe(d, 0, 2);
  write(d.data(), d.size());
}

}  // namespace ks
