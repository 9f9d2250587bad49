// One resumable, verified download of a URL to a file over HTTP, shared by the component fetcher and
// the update package download.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ks {

struct FetchSettings {
  std::string userAgent = "Kestrum-CLI/3.3.0";
  int workers = 3;
  int retries = 60;  // passes in a row without new bytes (or failing) before giving up
  std::chrono::milliseconds retryDelay{2000};
  long connectTimeoutS = 30;
  long lowSpeedTimeS = 30;   // below 1 byte/s for this long: a failed pass
  int immediateRepeats = 3;  // wrong range answers repeated at once before they count as failed passes
  // Free bytes of the file system holding a path; empty: statvfs.
  std::function<std::optional<int64_t>(const std::filesystem::path&)> freeBytes;
};

// Set to stop every download of one fetch: `failed` by a worker that failed, `cancelled` by cancel().
struct FetchSignals {
  std::atomic<bool> failed{false};
  std::atomic<bool> cancelled{false};
  bool stop() const { return failed.load() || cancelled.load(); }
};

using ByteProgress = std::function<void(int64_t done, int64_t total)>;

// An HTTP client: one connection at a time, kept between requests, closed with the object.
class HttpClient {
 public:
  explicit HttpClient(const FetchSettings& settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Downloads `url` into `file` until it has `length` bytes that `isComplete` accepts, resuming what is
  // there. `name` is the file name the failure messages show. Throws FetchFailure kinds; file-system
  // failures other than a full disk propagate.
  void download(const std::string& url, int64_t length, const std::filesystem::path& file,
                const std::function<bool(const std::filesystem::path&)>& isComplete, const ByteProgress& progress,
                const std::string& name, const FetchSignals& signals);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ks
