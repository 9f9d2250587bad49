// General kinds of failure that the measuring code raises beside its named ones.
#pragma once

#include <stdexcept>
#include <string>

namespace ks {

// An object used in a state that does not allow the call ("session closed").
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The backend does not offer the operation; carries the backend's message.
class UnsupportedOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ks
