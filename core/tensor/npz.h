// NumPy .npz archives: a ZIP with one "<name>.npy" member per array.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tensor/nd_array.h"
#include "core/tensor/npy_format_error.h"

namespace ks {

// Insertion-ordered map from array name to array. Setting an existing name keeps its place.
class NDArrayMap {
 public:
  using Item = std::pair<std::string, NDArray>;
  using const_iterator = std::vector<Item>::const_iterator;
  using iterator = std::vector<Item>::iterator;

  NDArrayMap() = default;
  NDArrayMap(std::initializer_list<Item> items);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }

  const NDArray* find(std::string_view name) const;
  NDArray* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const NDArray& at(std::string_view name) const;  // std::out_of_range naming the array when missing
  void set(std::string_view name, NDArray array);
  std::vector<std::string> names() const;

 private:
  std::vector<Item> items_;
};

// Members may be stored or deflated. Faults are NpyFormatErrors naming the member.
NDArrayMap decodeNpz(std::span<const std::uint8_t> bytes);

// Reads the whole file; a file that cannot be read is a std::filesystem::filesystem_error, a bad one an
// NpyFormatError whose message begins with the path.
NDArrayMap readNpz(const std::filesystem::path& path);

// Stored members "<name>.npy", written to "<path>.tmp", synced, then renamed over path. A failure leaves path
// untouched; file-system failures are std::filesystem::filesystem_error.
void writeNpz(const std::filesystem::path& path, const NDArrayMap& arrays);

}  // namespace ks
