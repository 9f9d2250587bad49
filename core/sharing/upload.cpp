/*
 * Posts what waits under a data directory to the results endpoint and records each answer by
 * moving, replacing or leaving files. flush() drives the pass: canSend() gates it, checkUrl() vets
 * the endpoint, a process-wide flag keeps passes apart, a waiting install registration is settled,
 * and then the queued files go out one by one. A submission leaves the queue only on success, a
 * final refusal or damage, so a pass that fails midway can be repeated. describeSharing() runs the
 * same gate without sending, to word the status line.
 */
#include "core/sharing/upload.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>
#include <stdexcept>

#include "core/config/settings.h"
#include "core/encoding/ascii_text.h"
#include "core/files/whole_file.h"
#include "core/http/http_post.h"
#include "core/sharing/outbox.h"
#include "core/sharing/registration_state.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReceiptChars = 2000;

std::atomic<bool> uploading{false};

// exchange() sets the flag and returns its old value in one step, so of two threads arriving
// together just one sees false and holds the guard. The destructor clears the flag only for the
// holder; otherwise a turned-away pass would open the gate while the first still runs.
class UploadGuard {
 public:
  UploadGuard() : held_(!uploading.exchange(true)) {}
  ~UploadGuard() {
    if (held_) uploading.store(false);
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

struct UrlParts {
  std::string scheme, authority, path, rest;  // rest: "?query#fragment" as written
};

// Splits by position only, with no decoding, so the pieces can be joined again unchanged. Text
// without "://", or with nothing before it, gives nothing. The min() calls turn a failed search
// into the end of the text, leaving path or rest empty.
std::optional<UrlParts> splitUrl(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  UrlParts p;
  p.scheme = url.substr(0, sep);
  const size_t authStart = sep + 3;
  const size_t authEnd = std::min(url.find_first_of("/?#", authStart), url.size());
  p.authority = url.substr(authStart, authEnd - authStart);
  const size_t pathEnd = std::min(url.find_first_of("?#", authEnd), url.size());
  p.path = url.substr(authEnd, pathEnd - authEnd);
  p.rest = url.substr(pathEnd);
  return p;
}

// Drops user info up to the last '@' and then the port. Brackets are handled first because an IPv6
// address has colons of its own: "[::1]:8080" gives "::1". An unclosed bracket gives an empty
// host, which checkUrl() does not accept for http.
std::string hostOf(std::string authority) {
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// A missing status, which flush() reads as offline, lies in no range.
bool isStatus(const std::optional<int>& status, int lo, int hi) { return status && *status >= lo && *status <= hi; }

// 4xx other than 408 (timeout) and 429 (too many requests): the service refused for good.
bool isRefusal(const std::optional<int>& status) {
  return isStatus(status, 400, 499) && *status != 408 && *status != 429;
}

// The first n characters (code points) of UTF-8 text.
std::string firstChars(const std::string& text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls before
    // a lead byte. With n = 2, "aéb" is cut at byte 3, giving "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n) return text.substr(0, i);
  }
  return text;
}

double nowSeconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<double>(ms.count()) / 1000.0;
}

// The target folder is made first because rename() does not create it. A file already at the
// target is replaced.
void moveFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::rename(from, to);
}

// What is wrong with a queued submission's text, or nothing when it is one JSON object.
std::optional<std::string> damage(const std::string& body) {
  try {
    const Json doc = Json::parse(body);
    if (!doc.isObject()) return std::string("not a JSON object but ") + doc.typeName();
    return std::nullopt;
  } catch (const JsonParseError& e) {
    return std::string("not JSON: ") + e.what();
  }
}

void tell(const UploadOptions& options, const std::string& line) {
  if (options.log) {
    options.log(line);
  } else {
    std::cerr << "kestrum: " << line << "\n" << std::flush;
  }
}

}  // namespace

Json UploadTally::toJson() const {
  return Json::object({{"sent", sent},
                       {"rejected", rejected},
                       {"failed", failed},
                       {"pending", pending},
                       {"reason", reason ? Json(*reason) : Json()}});
}

// The checks run in order and the first failure is the one reported. Sharing must be an explicit
// true: a missing or non-boolean setting counts as off. Outside a prod build, KESTRUM_SUBMIT_URL
// must be set as well.
std::pair<bool, std::optional<std::string>> canSend(const fs::path& dataDir, const BuildConfig& config) {
  JsonObject settings = loadSettings(dataDir);
  if (!termsAccepted(settings)) return {false, "terms not accepted"};
  const Json* share = settings.find("share_results");
  if (share == nullptr || !share->isBool() || !share->asBool()) return {false, "sharing is off"};
  if (config.env() != BuildEnv::prod && !config.knob("KESTRUM_SUBMIT_URL")) {
    return {false, "results server not available yet"};
  }
  return {true, std::nullopt};
}

void checkUrl(const std::string& address) {
  if (auto p = splitUrl(address)) {
    const std::string scheme = lower(p->scheme);
    if (scheme == "https") return;
    const std::string host = lower(hostOf(p->authority));
    if (scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1")) return;
  }
  throw std::invalid_argument("results endpoint must be https: " + address);
}

// Only an exact last segment is swapped; with any other ending "installs" is appended.
// "/v1/submissions" becomes "/v1/installs", and an empty path becomes "/installs". Query and
// fragment are kept, and an address that cannot be split comes back unchanged.
std::string installsUrl(const std::string& address) {
  auto p = splitUrl(address);
  if (!p) return address;
  std::vector<std::string> segments;
  if (!p->path.empty()) {
    std::string path = p->path.substr(1);
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      // On the last segment slash is npos, and the huge count that results is clamped to the end
      // of the text.
      segments.push_back(path.substr(start, slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  if (!segments.empty() && segments.back() == "submissions") segments.pop_back();
  segments.push_back("installs");
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return p->scheme + "://" + p->authority + path + p->rest;
}

UploadTally flush(const fs::path& dataDir, const BuildConfig& config, const UploadOptions& options) {
  auto [ok, reason] = canSend(dataDir, config);
  const std::vector<fs::path> queue = pendingSubmissions(dataDir);
  UploadTally tally;
  tally.pending = static_cast<int>(queue.size());
  tally.reason = reason;
  // On this and the later early returns, pending is the count taken before the pass.
  if (!ok || queue.empty()) return tally;

  // A missing endpoint becomes an empty string, which checkUrl() rejects by throwing before
  // anything is sent.
  const std::string endpoint = config.resultsEndpoint().value_or("");
  checkUrl(endpoint);
  UploadGuard guard;
  if (!guard.held()) {
    tally.reason = "upload already in progress";
    return tally;
  }

  const fs::path installs = installsDir(dataDir);
  const fs::path pending = installs / "pending.json";
  if (fs::exists(pending)) {
    const HttpAnswer answer = httpPost(installsUrl(endpoint), readTextFile(pending), options.timeout, options.deadline);
    if (isStatus(answer.status, 200, 299)) {
      fs::rename(pending, installs / "registered.json");
    } else if (answer.status == 409 || isRefusal(answer.status)) {
      const std::string name = answer.status == 409 ? "conflict" : "rejected";
      fs::rename(pending, installs / (name + ".json"));
      _writeJson(installs / (name + ".receipt"),
                      Json::object({{"status", *answer.status}, {"response", answer.text}}));
    } else {
      // pending.json stays for the next pass, and no submission goes out ahead of its
      // registration. The failure counted here is the registration, not a queued file.
      tally.failed = 1;
      tally.reason = answer.status ? "install registration not accepted yet (HTTP " +
                                         std::to_string(*answer.status) + ")"
                                   : "offline";
      return tally;
    }
  }
  if (auto problem = registrationProblem(dataDir)) {
    tally.reason = problem;
    return tally;
  }

  const fs::path outbox = outboxDir(dataDir);
  for (const fs::path& file : queue) {
    const std::string body = readTextFile(file);
    if (auto fault = damage(body)) {
      // A cut-off or garbled submission is never sent; it is kept aside, not lost.
      moveFile(file, outbox / "damaged" / file.filename());
      tell(options, "outbox: " + file.filename().string() + " is damaged (" + *fault + "); moved to outbox/damaged");
      continue;
    }
    const HttpAnswer answer = httpPost(endpoint, body, options.timeout, options.deadline);
    const Json receipt = Json::object({{"status", answer.status ? Json(*answer.status) : Json()},
                                       {"response", firstChars(answer.text, kReceiptChars)},
                                       {"at", nowSeconds()},
                                       {"url", endpoint}});
    const std::string name = file.filename().string();
    if (isStatus(answer.status, 200, 299)) {
      // The receipt is written before the queued file is removed. If writing throws, the
      // submission is still queued rather than gone without a trace.
      _writeJson(outbox / "sent" / name, Json::object({{"receipt", receipt}}));
      fs::remove(file);
      ++tally.sent;
    } else if (isRefusal(answer.status)) {
      moveFile(file, outbox / "rejected" / name);
      _writeJson(outbox / "rejected" / (name + ".receipt"), receipt);
      ++tally.rejected;
    } else {
      // The file stays queued. After an answer such as 429 or 503 the loop goes on to the next
      // file.
      ++tally.failed;
      if (!answer.status) break;  // the service is unreachable: the rest waits for the next pass
    }
  }
  // Counted again from disk, so files that failed or were never reached are included.
  tally.pending = static_cast<int>(pendingSubmissions(dataDir).size());
  return tally;
}

std::string describeSharing(const fs::path& dataDir, const BuildConfig& config) {
  JsonObject settings = loadSettings(dataDir);
  const Json* share = settings.find("share_results");
  if (share == nullptr || !share->isBool() || !share->asBool()) return "sharing off";
  const size_t queued = pendingSubmissions(dataDir).size();
  if (queued == 0) return "sharing on";
  auto [ok, reason] = canSend(dataDir, config);
  // Registration is asked about only when the gate is open; otherwise the gate's own reason is
  // shown.
  std::optional<std::string> note = ok ? registrationProblem(dataDir) : reason;
  std::string out = "sharing on \u00b7 " + std::to_string(queued) + " queued";
  if (note) out += " (" + *note + ")";
  return out;
}

}  // namespace ks
