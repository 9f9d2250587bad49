// The failures of a download (components and update packages); their messages are shown to users unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace ks {

class FetchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kFetchBusyText =
    "A benchmark or another download is using the Kestrum files. Try again when it finishes.";
inline constexpr const char* kFetchCancelledText = "Download stopped.";

#define KS_FETCH_FAILURE(Kind)                  \
  class Kind : public FetchFailure {            \
   public:                                      \
    using FetchFailure::FetchFailure;           \
  };
KS_FETCH_FAILURE(FetchCancelled)
KS_FETCH_FAILURE(FetchCorrupt)
KS_FETCH_FAILURE(FetchGone)
KS_FETCH_FAILURE(FetchNetworkError)
KS_FETCH_FAILURE(FetchNoSpace)
#undef KS_FETCH_FAILURE

// The store lock is held elsewhere. The one busy failure of every program, the desktop's runs included.
class FetchBusy : public FetchFailure {
 public:
  FetchBusy() : FetchFailure(kFetchBusyText) {}
  using FetchFailure::FetchFailure;
};

}  // namespace ks
