// The one failure of the .npy/.npz readers: a file that is not a NumPy file we can read.
#pragma once

#include <stdexcept>
#include <string>

namespace ks {

class NpyFormatError : public std::runtime_error {
 public:
  explicit NpyFormatError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
  std::string toString() const { return "NpyFormatError: " + message(); }
};

}  // namespace ks
