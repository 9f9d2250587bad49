// A small ZIP reader (stored and deflated members, ZIP64) and a streaming writer of stored members.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks {

struct ZipFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ZipMember {
  std::string name;
  bool isDirectory = false;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
};

// Reads the central directory of an archive held in memory. The bytes must outlive the reader.
// Members whose data overlap, or that together declare more than the archive can inflate to (a
// "zip bomb"), are refused here, before anything is inflated.
class ZipReader {
 public:
  explicit ZipReader(std::span<const std::uint8_t> archive);
  const std::vector<ZipMember>& members() const { return members_; }
  // The member's content, inflated when deflated, checked against its declared size and CRC-32.
  std::vector<std::uint8_t> extract(const ZipMember& member) const;
  // The same checks for a stored member, without copying: a view into the archive bytes.
  std::span<const std::uint8_t> storedContent(const ZipMember& member) const;

 private:
  std::span<const std::uint8_t> memberData(const ZipMember& member) const;
  std::optional<std::uint64_t> dataStart(const ZipMember& member) const;  // none: no local header there
  void checkBounds() const;

  std::span<const std::uint8_t> archive_;
  std::vector<ZipMember> members_;
};

// Writes stored members to an open file descriptor; the caller owns the descriptor.
class ZipWriter {
 public:
  ZipWriter(int fd, std::string pathForErrors);
  // One stored member whose content is the pieces one after another.
  void addStored(const std::string& name, std::span<const std::span<const std::uint8_t>> pieces,
                 std::time_t modified);
  void finish();  // the central directory and its end records

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc32;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint16_t dosTime;
    std::uint16_t dosDate;
  };
  void write(const void* data, std::size_t size);

  int fd_;
  std::string path_;
  std::uint64_t position_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace ks
