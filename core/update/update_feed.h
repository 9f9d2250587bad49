// The signed update feed: its address per platform, the bounded read of it and its signature,
// and the check of a downloaded package. Shared by kestrum-cli and the desktop program.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/appcast.h"

namespace ks {

// Which program asks: they have their own feeds and user agents.
enum class UpdateClient { cli, desktop };

inline constexpr size_t kFeedLimit = 4194304;  // 4 MiB
inline constexpr std::chrono::milliseconds kFeedTimeout{15000};

// "cli-linux-x86_64" or "linux-x86_64"; none on a platform that has no update feed.
std::optional<std::string> updatePlatform(UpdateClient client);
// "<feed base>/<platform>/appcast.xml"; its signature is that address followed by ".sig".
std::string updateFeedUrl(const std::string& platform);
std::string updateFeedUrl(const std::string& base, const std::string& platform);

// https, or plain http to a loopback host (127.0.0.0/8, localhost, [::1]).
bool isAllowedUpdateUrl(std::string_view url);

struct FeedOptions {
  // For connecting, for the answer and between two chunks of a body.
  std::chrono::milliseconds timeout = kFeedTimeout;
  UpdateClient client = UpdateClient::cli;
  std::string publicKey;  // Base64; empty means the built-in key
  const std::atomic<bool>* cancel = nullptr;  // when it turns true the read ends with no item
};

// The newest item of the feed at `url` when the feed and its ".sig" both read within the bounds
// and the signature holds for the feed's exact bytes; none on every failure. An item whose
// package address is not an allowed update address counts as no item. Never throws.
std::optional<UpdateItem> fetchFeed(const std::string& url, const FeedOptions& options = {});

// Ed25519 check of `bytes` against a Base64 signature under the Base64 public key (empty: the
// built-in one). False for an empty or malformed signature or key.
bool verifyUpdateSignature(std::string_view bytes, std::string_view signature, std::string_view publicKey = "");

// The file exists, has exactly `item.length` bytes, and its whole content carries the item's
// signature.
bool verifyPackage(const std::filesystem::path& path, const UpdateItem& item, std::string_view publicKey = "");

}  // namespace ks
