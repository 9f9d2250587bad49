// The one failure kind of the workload pack reader.
#pragma once

#include <stdexcept>
#include <string>

namespace ks {

// what() is the text form, "ManifestError: <message>"; message() is the bare message.
class ManifestError : public std::runtime_error {
 public:
  explicit ManifestError(const std::string& message)
      : std::runtime_error("ManifestError: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace ks
