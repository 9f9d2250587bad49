// A server's answer to a resumable download, whatever its bytes: the download ends with the object
// whole or with a FetchFailure, and writes nothing past the object's length. The bytes reach libcurl
// over a loopback connection, so that its status line, Content-Range, Content-Length and ETag go
// the way of a real server's answer. The input's first byte says how much of the object is there
// already, so that resumed requests are answered too.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/http/fetch_failure.h"
#include "core/http/resumable_download.h"
#include "tests/fuzz/fuzz_temp.h"

namespace fs = std::filesystem;

namespace {

const std::string kObject = "0123456789";

// Answers every connection with the same bytes once its request has arrived, then closes it.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    auto* any = reinterpret_cast<sockaddr*>(&a);
    if (listener_ < 0 || ::bind(listener_, any, n) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, any, &n) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/object"; }

  void answerWith(std::string bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    answer_ = std::move(bytes);
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (readRequest(c)) send(c, current());
      ::close(c);
    }
  }

  std::string current() {
    std::lock_guard<std::mutex> hold(mutex_);
    return answer_;
  }

  // Up to the blank line that ends a request head: all of it is read, so that closing sends no reset.
  static bool readRequest(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t r = ::recv(c, buf, sizeof buf, 0);
      if (r <= 0) return false;
      head.append(buf, static_cast<size_t>(r));
    }
    return true;
  }

  static void send(int c, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t w = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return;  // the client stopped reading
      at += static_cast<size_t>(w);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  if (size == 0) return 0;
  const fs::path file = ksfuzz::tempDir() / "object.part";
  ksfuzz::writeFile(file, std::string_view(kObject).substr(0, data[0] % kObject.size()));
  server.answerWith(std::string(ksfuzz::text(data + 1, size - 1)));
  ks::FetchSettings settings;
  settings.retries = 0;  // every failed pass ends the download: one input, a few requests
  settings.retryDelay = std::chrono::milliseconds(0);
  const ks::FetchSignals signals;
  const auto whole = [](const fs::path& p) { return ksfuzz::readFile(p) == kObject; };
  const auto progress = [](int64_t done, int64_t total) {
    if (done < 0 || done > total) std::abort();
  };
  try {
    ks::HttpClient(settings).download(server.url(), static_cast<int64_t>(kObject.size()), file, whole, progress,
                                      "object", signals);
    if (ksfuzz::readFile(file) != kObject) std::abort();
  } catch (const ks::FetchCancelled&) {
    std::abort();  // nothing here stops the download
  } catch (const ks::FetchFailure&) {
  }
  if (ksfuzz::readFile(file).size() > kObject.size()) std::abort();
  std::error_code ec;
  fs::remove(file, ec);
  return 0;
}
