// The failure of a backend library call, carrying the library's message.
#pragma once

#include <stdexcept>
#include <string>

namespace ks {

// what() is the text form, "NativeBackendError: <message>".
class NativeBackendError : public std::runtime_error {
 public:
  explicit NativeBackendError(const std::string& message)
      : std::runtime_error("NativeBackendError: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace ks
