// The plain messages between a background download and the UI thread, and the port through which
// the UI thread asks a running download to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/components/missing_set.h"

namespace ks::app {

// The background side's receiving end. The download closes it before its fetcher goes away, so a
// late "cancel" from the UI thread never reaches a dead fetcher.
class CancelPort {
 public:
  explicit CancelPort(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
  void send(const std::string& text);
  void close();

 private:
  std::mutex mutex_;
  std::function<void()> onCancel_;
};

// The UI thread's hold on one background transfer from the moment it is started. The transfer attaches
// its port as soon as it has one (on its own thread); a cancel asked before then is delivered at once
// on arrival, so that no transfer outlives the program's end by its time-outs.
class TransferStop {
 public:
  void attach(std::shared_ptr<CancelPort> port);
  void cancel();

 private:
  std::mutex mutex_;
  std::shared_ptr<CancelPort> port_;
  bool cancelled_ = false;
};

struct FetchStarted {
  std::shared_ptr<CancelPort> port;
};
struct FetchProgress {
  int64_t done = 0;
  int64_t total = 0;
};
struct FetchFailed {
  std::string text;
};
struct FetchDone {};
using FetchMessage = std::variant<FetchStarted, FetchProgress, FetchFailed, FetchDone>;

// What the background thread gets: copies only, nothing shared with the UI thread.
struct FetchJob {
  std::string dataDir;
  std::string baseUrl;
  MissingSet missing;
};

// Runs on the background thread; every message goes through send, the last one failed or done.
using FetchMain = std::function<void(const FetchJob& job, const std::function<void(FetchMessage)>& send)>;

// How one update package download ended.
struct PackageFetchResult {
  enum class Kind { ok, cancelled, failed } kind = Kind::ok;
  std::string message;  // the failure's text when failed
};
struct PackageJob {
  std::string dataDir;
  std::string url;
  int64_t length = 0;
  std::string destination;
};
// Blocking; reports bytes done through progress and honours "cancel" on the port it hands out
// first through started.
using PackageFetch = std::function<PackageFetchResult(const PackageJob& job,
                                                      const std::function<void(std::shared_ptr<CancelPort>)>& started,
                                                      const std::function<void(int64_t done)>& progress)>;

}  // namespace ks::app
