// The failure of taking the store lock while another holder has it.
#pragma once

#include <stdexcept>

namespace ks {

inline constexpr const char* kFetchBusyMessage =
    "A benchmark or another download is using the Kestrum files. Try again when it finishes.";

class FetchBusy : public std::runtime_error {
 public:
  FetchBusy() : std::runtime_error(kFetchBusyMessage) {}
};

}  // namespace ks
