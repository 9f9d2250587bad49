// The one build configuration of a process: its flavour, the knobs it reads, where results go,
// and the build key behind signing and the compiled-model cache key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/build_key_source.h"

namespace ks {

enum class BuildEnv { dev, prod };

// "BuildEnv.dev" / "BuildEnv.prod".
std::string toString(BuildEnv env);
// The flavour this binary was compiled as (CMake KESTRUM_BUILD_ENV).
BuildEnv compiledBuildEnv();

class BuildConfig {
 public:
  using Environment = std::map<std::string, std::string>;

  // `signing` holds only for prod. The environment is the process environment, taken now.
  BuildConfig(bool signing, BuildEnv env);
  // Test seam: an explicit environment instead of the process's.
  BuildConfig(bool signing, BuildEnv env, Environment environment);

  // The compiled flavour and the process environment; signing when the helper library yields
  // a build key.
  static BuildConfig compiled();
  // Test seam: compiled() as a build of flavour `env` in environment `environment` would make it.
  static BuildConfig compiledAs(BuildEnv env, Environment environment);
  // Made with compiled() on first use and fixed for the life of the process.
  static const BuildConfig& current();

  BuildEnv env() const { return env_; }
  bool signing() const { return signing_; }
  const Environment& environment() const { return environment_; }
  // The results service's submissions URL of a prod build.
  const std::string& endpoint() const { return endpoint_; }

  // The knob's value; absent when unset or empty, and always absent in prod except KESTRUM_NO_BROWSER.
  std::optional<std::string> knob(std::string_view name) const;
  // knob(name) is exactly "1".
  bool knobOn(std::string_view name) const;
  // Prod only: the non-empty KESTRUM_* variables other than KESTRUM_NO_BROWSER, sorted.
  std::vector<std::string> ignoredKnobs() const;
  std::optional<std::string> resultsEndpoint() const;

  // A fresh copy of the helper library's key when signing; never store, log or write it.
  std::optional<BuildKey> buildKey() const;
  // Lower-case hex HMAC-SHA256 of kCacheKeyLabel under the build key; absent without a key.
  std::optional<std::string> cacheKey() const;
  std::string aboutLine() const;

 private:
  BuildEnv env_;
  bool signing_;
  Environment environment_;
  std::string endpoint_;
};

inline constexpr std::string_view kNoBrowserKnob = "KESTRUM_NO_BROWSER";
// Names the compiled-model cache scheme; every process of the system must use the same text.
inline constexpr std::string_view kCacheKeyLabel = "kestrum-cache/v1";

// Lower-case hex HMAC-SHA256 of `message` (OpenSSL EVP).
std::string hmacSha256Hex(const BuildKey& key, std::string_view message);

}  // namespace ks
