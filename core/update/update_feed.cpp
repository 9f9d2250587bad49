/*
 * Fetches the feed, checks it, and checks a downloaded package against an item of that feed.
 * fetchFeed keeps a fixed order: address check, feed, signature, Ed25519 check, then parsing, so
 * parseAppcast is given signed bytes only. The item it returns carries the length and signature
 * that verifyPackage compares with the file. Both paths go through verifyUpdateSignature, and both
 * answer a failed check with none or false and no reason.
 */
#include "core/update/update_feed.h"

#include <system_error>

#include "core/config/release_endpoints.h"
#include "core/digest/ed25519.h"
#include "core/encoding/ascii_text.h"
#include "core/encoding/base64.h"
#include "core/files/whole_file.h"
#include "core/http/bounded_get.h"
#include "core/http/http_post.h"

namespace ks {

namespace {

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.a.b.c in dotted decimal
  int parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    const std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The length limit comes before std::stoi, so the number has at most three digits and cannot
    // overflow; an empty part, as in "127..1", fails here too.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoi(part) > 255 || (parts == 0 && part != "127")) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// The host of an http(s) address, lower-cased, a bracketed IPv6 host with its brackets.
std::string hostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  // The address must contain "://", which isAllowedUpdateUrl checks before it calls this; npos + 3
  // would wrap to a small offset.
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return lower(std::string(rest.substr(0, rest.find(']') + 1)));
  return lower(std::string(rest.substr(0, rest.find(':'))));
}

bool isValidUtf8(std::string_view bytes) { return decodeUtf8Replacing(bytes) == bytes; }

}  // namespace

std::optional<std::string> updatePlatform(UpdateClient client) {
#if defined(__linux__) && defined(__x86_64__)
  return client == UpdateClient::cli ? "cli-linux-x86_64" : "linux-x86_64";
#else
  (void)client;
  return std::nullopt;
#endif
}

std::string updateFeedUrl(const std::string& base, const std::string& platform) {
  return base + "/" + platform + "/appcast.xml";
}

std::string updateFeedUrl(const std::string& platform) { return updateFeedUrl(updateFeedBase(), platform); }

bool isAllowedUpdateUrl(std::string_view url) {
  const std::string scheme = lower(std::string(url.substr(0, url.find("://"))));
  if (url.find("://") == std::string_view::npos) return false;
  if (scheme == "https") return !hostOf(url).empty();
  return scheme == "http" && isLoopbackHost(hostOf(url));
}

bool verifyUpdateSignature(std::string_view bytes, std::string_view signature, std::string_view publicKey) {
  if (signature.empty()) return false;
  const auto sig = base64Decode(signature);
  const auto key = base64Decode(publicKey.empty() ? updatePublicKey() : std::string(publicKey));
  return sig && key && ed25519Verify(*key, bytes, *sig);
}

std::optional<UpdateItem> fetchFeed(const std::string& url, const FeedOptions& options) {
  if (!isAllowedUpdateUrl(url)) return std::nullopt;
  // The time-out also bounds the feed and its signature together: a peer that drips a byte now and
  // then must not hold the caller past it.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  BoundedGet bounds{options.timeout, kFeedLimit,
                    options.client == UpdateClient::cli ? "Kestrum-CLI/3.3.0" : "Kestrum/3.3.0", options.cancel, left()};
  const auto feed = boundedGet(url, bounds);
  if (!feed) return std::nullopt;
  // With a 15000 ms limit and a feed that took 9000 ms, the signature gets the remaining 6000 ms.
  bounds.total = left();
  const auto signature = boundedGet(url + ".sig", bounds);
  if (!signature || !isValidUtf8(*signature)) return std::nullopt;
  // White space around the signature text is trimmed, but the feed's bytes go in unchanged,
  // because one altered byte breaks the signature.
  if (!verifyUpdateSignature(*feed, trim(*signature), options.publicKey)) return std::nullopt;
  if (!isValidUtf8(*feed)) return std::nullopt;
  auto item = parseAppcast(*feed);
  if (item && !isAllowedUpdateUrl(item->url)) return std::nullopt;
  return item;
}

bool verifyPackage(const std::filesystem::path& path, const UpdateItem& item, std::string_view publicKey) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || static_cast<int64_t>(size) != item.length) return false;
  const std::optional<std::string> content = readWholeFile(path).bytes;
  // The size is compared again on the bytes read, since the file can change between the two steps;
  // the first comparison spares reading a file of the wrong size.
  if (!content || static_cast<int64_t>(content->size()) != item.length) return false;
  return verifyUpdateSignature(*content, item.edSignature, publicKey);
}

}  // namespace ks
