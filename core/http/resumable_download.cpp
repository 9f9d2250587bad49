#include "core/http/resumable_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/encoding/ascii_text.h"
#include "core/files/store_files.h"
#include "core/http/answer_head.h"
#include "core/http/curl_easy.h"
#include "core/http/fetch_failure.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

int64_t lengthOf(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

// The bytes a pass must bring to count as progress when the low-speed check ended it.
constexpr int64_t kRealProgress = 64 * 1024;

// What the response head asked for; decided once the head is complete, before any body byte.
enum class Answer { none, write, gone, reencoded, restart, redirected, httpError };

// One request: its head, where its body goes, and what went wrong while it was read.
struct Pass {
  const fs::path* file = nullptr;
  int64_t startLength = 0;
  int64_t expected = 0;
  const FetchSignals* signals = nullptr;
  const ByteProgress* progress = nullptr;

  long status = 0;
  std::optional<std::string> etag = std::nullopt, contentRange = std::nullopt, contentEncoding = std::nullopt;
  Answer answer = Answer::none;
  int fd = -1;
  int64_t written = 0;
  int fileErrno = 0;
  bool stopped = false;
  bool over = false;  // more than the expected length arrived; the transfer was stopped

  ~Pass() {
    if (fd >= 0) ::close(fd);
  }

  void onHeadLine(std::string_view line) {
    if (const auto code = statusOf(line)) {  // a new response head (after a 1xx, say)
      status = *code;
      etag.reset(), contentRange.reset(), contentEncoding.reset();
      return;
    }
    auto field = fieldOf(line);
    if (!field) return;
    if (field->name == "etag") etag = std::move(field->value);
    if (field->name == "content-range") contentRange = std::move(field->value);
    if (field->name == "content-encoding") contentEncoding = std::move(field->value);
  }

  bool rangeFits() const { return startLength > 0 && contentRange && rangeStart(*contentRange) == startLength; }

  // The head is complete: decide where the body goes. False stops the transfer.
  bool decide() {
    if (status >= 100 && status < 200) return true;
    if (status == 404) {
      answer = Answer::gone;
    } else if (contentEncoding && lower(*contentEncoding) != "identity") {
      answer = Answer::reencoded;
    } else if (status == 200) {
      answer = Answer::write;
      written = 0;
      return open(O_TRUNC);
    } else if (status == 206 && rangeFits()) {
      answer = Answer::write;
      written = startLength;
      return open(O_APPEND);
    } else if (status == 206 || (status == 416 && startLength > 0)) {
      answer = Answer::restart;
    } else if (status >= 300 && status < 400) {
      answer = Answer::redirected;
    } else {
      answer = Answer::httpError;
    }
    return true;
  }

  bool open(int mode) {
    fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
    if (fd < 0) fileErrno = errno;
    return fd >= 0;
  }

  bool onBody(const char* data, size_t n) {
    if (signals->stop()) {
      stopped = true;
      return false;
    }
    if (answer != Answer::write) return true;  // dropped
    // A server that sends more than the object must not fill the disk: nothing past the length.
    if (static_cast<uint64_t>(written) + n > static_cast<uint64_t>(expected)) {
      over = true;
      return false;
    }
    while (n > 0) {
      const ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        fileErrno = errno;
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
      written += w;
    }
    (*progress)(std::min(written, expected), expected);
    return true;
  }

  void close() {
    if (fd < 0) return;
    if (::close(fd) != 0 && fileErrno == 0) fileErrno = errno;
    fd = -1;
  }
};

size_t headerCallback(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<Pass*>(user);
  const std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") return p->decide() ? size * n : 0;
  p->onHeadLine(line);
  return size * n;
}

size_t bodyCallback(char* data, size_t size, size_t n, void* user) {
  return static_cast<Pass*>(user)->onBody(data, size * n) ? size * n : 0;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* p = static_cast<Pass*>(user);
  if (p->signals->stop()) p->stopped = true;
  return p->stopped ? 1 : 0;
}

// The head lines of one pass. A line libcurl cannot add (out of memory) is left out: without its
// range the pass fetches the whole file again.
CurlHeaders passHeaders(int64_t current, const std::optional<std::string>& validator) {
  CurlHeaders headers;
  appendHeader(headers, "Accept-Encoding: identity");
  if (current > 0) {
    appendHeader(headers, "Range: bytes=" + std::to_string(current) + "-");
    if (validator) appendHeader(headers, "If-Range: " + *validator);
  }
  return headers;
}

CURLcode performPass(CURL* c, const FetchSettings& s, const std::string& url, const CurlHeaders& headers, Pass& pass,
                     char* errbuf) {
  curl_easy_reset(c);
  setRequestOptions(c, url, s.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.connectTimeoutS);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.lowSpeedTimeS);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &pass);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, bodyCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &pass);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &pass);
  const CURLcode rc = curl_easy_perform(c);
  pass.close();
  return rc;
}

// What a failed pass says to a user. libcurl's words for an answer that is not HTTP ("Received
// HTTP/0.9 when not allowed", say) tell a user nothing; a scheme it refuses fails before any request.
std::string passFailure(CURL* c, CURLcode rc, const char* errbuf) {
  long sent = 0;
  curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent);
  if (sent > 0 && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY))
    return "the server's answer was not valid HTTP";
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

// The ends of a pass that no retry can mend.
void throwOnFinalAnswer(const Pass& pass, const FetchSignals& signals, const fs::path& file,
                        const std::string& name) {
  if (pass.stopped || signals.stop()) throw FetchCancelled(kFetchCancelledText);
  if (pass.fileErrno != 0) {
    const std::error_code code(pass.fileErrno, std::generic_category());
    if (isDiskFull(code)) throw FetchNoSpace("The disk filled up during the download.");
    throw fs::filesystem_error("cannot write the download", file, code);
  }
  if (pass.answer == Answer::gone) throw FetchGone(name + " is no longer available. Download the current version of Kestrum.");
  if (pass.answer == Answer::reencoded) throw FetchCorrupt(name + ": the server re-encoded the download.");
  // Redirects are not followed, and waiting does not change where the server points.
  if (pass.answer == Answer::redirected) throw FetchNetworkError(name + ": HTTP " + std::to_string(pass.status));
}

// What the passes of one download have counted; throws once the server is given up on.
struct Attempts {
  const FetchSettings& s;
  const std::string& name;
  const fs::path& file;
  int64_t length = 0;
  const FetchSignals& signals;
  int stalls = 0, mismatches = 0, repeats = 0;
  std::optional<std::string> validator = std::nullopt;
  // The wrong length of the last mismatch, when it was one: the received bytes, -1 for too many.
  std::optional<int64_t> wrongLength = std::nullopt;

  void wait() const {
    const auto until = std::chrono::steady_clock::now() + s.retryDelay;
    while (std::chrono::steady_clock::now() < until && !signals.stop())
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(s.retryDelay, std::chrono::milliseconds(50)));
  }

  // A pass that brought nothing or failed; `why` is the failure, empty for an empty answer.
  void failure(const std::string& why) {
    if (signals.stop()) throw FetchCancelled(kFetchCancelledText);
    if (++stalls > s.retries)
      throw FetchNetworkError(name + ": " + (why.empty() ? std::string("the server sent nothing") : why));
    wait();
  }

  // A whole download that cannot be the object: its hash failed, or its length is wrong. A server
  // that keeps sending such is given up on after a few, however many bytes each brought.
  void mismatch(std::optional<int64_t> received) {
    wrongLength = received;
    if (++mismatches <= 3) return;
    tryDelete(file);  // never kept: the next attempt starts afresh
    if (!wrongLength) throw FetchCorrupt(name + ": the download did not match its hash.");
    const std::string expected = std::to_string(length);
    throw FetchCorrupt(name + ": the download has the wrong length (" +
                       (*wrongLength < 0 ? "more than the expected " + expected + " bytes"
                                         : std::to_string(*wrongLength) + " bytes, expected " + expected) +
                       ").");
  }

  // Counts a pass that the server may yet mend, begun at `current` bytes; `why` tells a failed transfer.
  void judge(const Pass& pass, CURLcode rc, const std::string& why, int64_t current) {
    if (pass.over) {
      deletePath(file);
      return mismatch(-1);
    }
    if (pass.status >= 200 && pass.etag) validator = pass.etag;
    const int64_t now = lengthOf(file);
    const bool grew = now > current;
    // A trickle that the low-speed check ended is no progress, or it would hold for ever; a pass that
    // brought a real amount is, whatever ended it, so that a link that stalls now and then gets there.
    if (now - current >= kRealProgress || (grew && rc != CURLE_OPERATION_TIMEDOUT)) stalls = 0, repeats = 0;
    if (pass.answer == Answer::restart) {
      deletePath(file);
      // A proxy that keeps answering ranges wrongly must not spin: after a few repeats they count.
      if (++repeats > s.immediateRepeats) failure("the server answered the resumed download wrongly");
      return;
    }
    if (pass.answer == Answer::httpError) return failure("HTTP " + std::to_string(pass.status));
    if (rc != CURLE_OK) return failure(why);
    // The whole object, complete as the server sees it, yet short: the server holds another length.
    // The file stays, so that a server that merely closed early is resumed.
    if (grew && current == 0 && now < length) return mismatch(now);
    if (!grew) failure("");
  }
};

}  // namespace

struct HttpClient::Impl {
  FetchSettings settings;
  CurlEasy curl;
};

HttpClient::HttpClient(const FetchSettings& settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  impl_->curl = makeCurlEasy();
  if (!impl_->curl) throw std::runtime_error("cannot create an HTTP client");
}

HttpClient::~HttpClient() = default;

void HttpClient::download(const std::string& url, int64_t length, const fs::path& file,
                          const std::function<bool(const fs::path&)>& isComplete, const ByteProgress& progress,
                          const std::string& name, const FetchSignals& signals) {
  Attempts attempts{impl_->settings, name, file, length, signals};
  for (;;) {
    if (signals.stop()) throw FetchCancelled(kFetchCancelledText);
    int64_t current = lengthOf(file);
    if (current == length && isComplete(file)) return;
    if (current >= length) {
      deletePath(file);
      attempts.mismatch(current > length ? std::optional<int64_t>(-1) : std::nullopt);
      current = 0;
    }
    Pass pass{.file = &file, .startLength = current, .expected = length, .signals = &signals, .progress = &progress};
    char errbuf[CURL_ERROR_SIZE] = {};
    const CURLcode rc = performPass(impl_->curl.get(), impl_->settings, url,
                                    passHeaders(current, attempts.validator), pass, errbuf);
    throwOnFinalAnswer(pass, signals, file, name);
    attempts.judge(pass, rc, passFailure(impl_->curl.get(), rc, errbuf), current);
  }
}

}  // namespace ks
