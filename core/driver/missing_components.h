// A run whose planned files are absent from the component store.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ks {

class MissingComponents : public std::runtime_error {
 public:
  explicit MissingComponents(int64_t count)
      : std::runtime_error(std::to_string(count) + " files this run needs have not been downloaded"), count(count) {}
  const int64_t count;
};

}  // namespace ks
