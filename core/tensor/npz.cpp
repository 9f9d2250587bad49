/*
 * Keeps arrays by name in insertion order and moves them between memory and archive files. readNpz
 * loads a whole regular file and hands it to decodeNpz, which walks the ZipReader's members and
 * passes the content of those that are not directories to decodeNpy. writeNpz goes the other way,
 * streaming an npyHeader and the array's bytes through ZipWriter into a temporary file that takes
 * the final name as the last step. ZIP faults leave decodeNpz as NpyFormatError.
 */
#include "core/tensor/npz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/files/unique_fd.h"
#include "core/tensor/npy.h"
#include "core/tensor/zip_archive.h"

namespace ks {
namespace {

// Reads errno, so it must run right after the failed call, before anything else can overwrite it.
[[noreturn]] void throwFs(const std::string& what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::system_category()));
}

}  // namespace

// Goes through set, so a name listed twice keeps its first place and its last array.
NDArrayMap::NDArrayMap(std::initializer_list<Item> items) {
  for (const Item& item : items) set(item.first, item.second);
}

// Linear search. The pointer lasts until set adds a new name, which may move the items.
const NDArray* NDArrayMap::find(std::string_view name) const {
  for (const Item& item : items_) {
    if (item.first == name) return &item.second;
  }
  return nullptr;
}

NDArray* NDArrayMap::find(std::string_view name) {
  for (Item& item : items_) {
    if (item.first == name) return &item.second;
  }
  return nullptr;
}

const NDArray& NDArrayMap::at(std::string_view name) const {
  if (const NDArray* a = find(name)) return *a;
  throw std::out_of_range("no array named \"" + std::string(name) + "\"");
}

void NDArrayMap::set(std::string_view name, NDArray array) {
  if (NDArray* a = find(name)) {
    *a = std::move(array);
  } else {
    items_.emplace_back(std::string(name), std::move(array));
  }
}

std::vector<std::string> NDArrayMap::names() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const Item& item : items_) out.push_back(item.first);
  return out;
}

NDArrayMap decodeNpz(std::span<const std::uint8_t> bytes) {
  NDArrayMap out;
  try {
    const ZipReader zip(bytes);
    for (const ZipMember& m : zip.members()) {
      if (m.isDirectory) continue;
      std::string name = m.name;
      // The length test keeps size() - 4 from wrapping. "a.npy" and "a" both become "a", and the
      // later member's array wins.
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".npy") == 0) name.resize(name.size() - 4);
      // Stored members are decoded in place; only deflated ones need a buffer of their own.
      std::vector<std::uint8_t> inflated;
      std::span<const std::uint8_t> content;
      if (m.method == 0) {
        content = zip.storedContent(m);
      } else {
        inflated = zip.extract(m);
        content = inflated;
      }
      try {
        out.set(name, decodeNpy(content));
      } catch (const NpyFormatError& e) {
        throw NpyFormatError(m.name + ": " + e.message());
      }
    }
  } catch (const ZipFormatError& e) {
    throw NpyFormatError(e.what());
  }
  return out;
}

NDArrayMap readNpz(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) throwFs("cannot open", path);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) throwFs("cannot read", path);
    if (!S_ISREG(st.st_mode)) {
      throw std::filesystem::filesystem_error("not a regular file", path,
                                              std::make_error_code(std::errc::invalid_argument));
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(f.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwFs("cannot read", path);
      if (n == 0) break;  // the file shrank while we read it
      done += static_cast<std::size_t>(n);
    }
    // Keeps only what was read, so decoding does not see the zero bytes that resize put past done.
    bytes.resize(done);
  }
  try {
    return decodeNpz(bytes);
  } catch (const NpyFormatError& e) {
    throw NpyFormatError(path.string() + ": " + e.message());
  }
}

void writeNpz(const std::filesystem::path& path, const NDArrayMap& arrays) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f) throwFs("cannot create", tmp);
    ZipWriter zip(f.get(), tmp.string());
    const std::time_t now = std::time(nullptr);
    for (const auto& [name, array] : arrays) {
      const std::vector<std::uint8_t> header = npyHeader(array);
      // Views, not copies: header must stay alive until addStored returns.
      const std::span<const std::uint8_t> pieces[] = {header, array.bytes()};
      zip.addStored(name + ".npy", pieces, now);
    }
    zip.finish();
    // Without this, a crash soon after the rename could leave path naming an incomplete file.
    if (::fsync(f.get()) != 0) throwFs("cannot sync", tmp);
    // Closed by hand so that a failing close stops the rename.
    const int fd = f.release();
    if (::close(fd) != 0) throwFs("cannot close", tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) throwFs("cannot rename " + tmp.string() + " to", path);
}

}  // namespace ks
