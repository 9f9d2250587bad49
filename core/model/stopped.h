// Ends an attempt or a run when a stop was requested; callers let it pass unchanged.
#pragma once

#include <exception>

namespace ks {

class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "Stopped"; }
};

}  // namespace ks
