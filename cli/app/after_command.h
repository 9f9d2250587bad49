// What runs after every command but worker: clean-up after an update, and the daily notice of a
// newer version after the commands that only read.
#pragma once

#include <functional>
#include <string>

#include "cli/app/io.h"
#include "core/config/build_config.h"
#include "core/results/identifiers.h"

namespace ks {

inline constexpr std::chrono::milliseconds kNoticeFeedTimeout{3000};

struct NoticeSetup {
  BuildConfig config;
  std::string feedUrl;    // empty: the platform's feed
  std::string publicKey;  // empty: the built-in key
  std::function<WallTime()> now = wallNow;
};

// Tells io.err of a newer version, at most once a day, unless JSON output was asked for or the
// update gate refuses automatic checks. The stamp is written before the feed is asked.
void maybeNoticeUpdate(Io& io, bool json);
void maybeNoticeUpdate(Io& io, bool json, const NoticeSetup& setup);

}  // namespace ks
