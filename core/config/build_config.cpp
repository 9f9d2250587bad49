/*
 * Settles once what a process may do, from its build flavour, a snapshot of its environment and
 * whether a build key can be had. The constructors combine these so that signing is on only in
 * prod, and the getters answer from the stored values without reading the environment again. The
 * key is not stored: buildKey fetches it anew through the installed source, and cacheKey turns it
 * into an HMAC and wipes its copy. The key source must be installed before the first call of
 * current(), since signing is fixed there.
 */
#include "core/config/build_config.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "core/digest/hex.h"

extern char** environ;

#ifndef KS_RESULTS_ENDPOINT
#define KS_RESULTS_ENDPOINT "https://results.kestrum.app/v1/submissions"
#endif

namespace ks {

namespace {

constexpr std::string_view kKnobPrefix = "KESTRUM_";

// Copies the environment into a map, so later changes to the process environment have no effect on
// this configuration. When a name occurs twice, emplace keeps the first value.
BuildConfig::Environment processEnvironment() {
  BuildConfig::Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view item(*e);
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives "A" and "b=c".
    // Items without '=' are left out.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  return env;
}

struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Wipes a key copy however the scope is left.
struct KeyWipe {
  BuildKey& key;
  ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

std::string toString(BuildEnv env) { return env == BuildEnv::prod ? "BuildEnv.prod" : "BuildEnv.dev"; }

BuildConfig::BuildConfig(bool signing, BuildEnv env) : BuildConfig(signing, env, processEnvironment()) {}

BuildConfig::BuildConfig(bool signing, BuildEnv env, Environment environment)
    : env_(env),
      signing_(signing && env == BuildEnv::prod),
      environment_(std::move(environment)),
      endpoint_(KS_RESULTS_ENDPOINT) {}

BuildConfig BuildConfig::compiled() { return compiledAs(compiledBuildEnv(), processEnvironment()); }

BuildConfig BuildConfig::compiledAs(BuildEnv env, Environment environment) {
  std::optional<BuildKey> key = fetchBuildKey();
  const bool hasKey = key.has_value();
  // Only the presence of a key matters here, so the copy is wiped at once. OPENSSL_cleanse is used
  // because a compiler may remove a plain memset on memory that is not read again.
  if (key) OPENSSL_cleanse(key->data(), key->size());
  return BuildConfig(hasKey, env, std::move(environment));
}

const BuildConfig& BuildConfig::current() {
  // The static is initialised once even when several threads arrive together, and the object is
  // const afterwards. A key source installed later does not turn signing on here.
  static const BuildConfig config = compiled();
  return config;
}

std::optional<std::string> BuildConfig::knob(std::string_view name) const {
  // Prod gives up before the lookup, so a variable that is set looks the same to the caller as one
  // that is not.
  if (env_ == BuildEnv::prod && name != kNoBrowserKnob) return std::nullopt;
  auto it = environment_.find(std::string(name));
  if (it == environment_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool BuildConfig::knobOn(std::string_view name) const {
  std::optional<std::string> v = knob(name);
  return v && *v == "1";
}

// Reports what knob() hides in prod, so a user can be told that a setting had no effect. Dev
// honours these variables, so its list is empty.
std::vector<std::string> BuildConfig::ignoredKnobs() const {
  std::vector<std::string> out;
  if (env_ != BuildEnv::prod) return out;
  // The map is ordered by byte value, which is the order of code points for UTF-8 names.
  for (const auto& [name, value] : environment_) {
    if (name.compare(0, kKnobPrefix.size(), kKnobPrefix) != 0) continue;
    if (name == kNoBrowserKnob || value.empty()) continue;
    out.push_back(name);
  }
  return out;
}

// Prod has a fixed address that the environment cannot change. Dev has none unless
// KESTRUM_SUBMIT_URL is set, and then callers get nullopt.
std::optional<std::string> BuildConfig::resultsEndpoint() const {
  if (env_ == BuildEnv::prod) return endpoint_;
  return knob("KESTRUM_SUBMIT_URL");
}

// Can be absent even when signing() is true, because the source is asked again on each call and
// may yield nothing this time.
std::optional<BuildKey> BuildConfig::buildKey() const {
  if (!signing_) return std::nullopt;
  return fetchBuildKey();
}

std::optional<std::string> BuildConfig::cacheKey() const {
  std::optional<BuildKey> key = buildKey();
  if (!key) return std::nullopt;
  // Declared before the HMAC call, so the key copy is wiped on the normal return and also when
  // hmacSha256Hex throws.
  KeyWipe wipe{*key};
  return hmacSha256Hex(*key, kCacheKeyLabel);
}

std::string BuildConfig::aboutLine() const {
  // The two escaped bytes are the UTF-8 form of the middle dot; the space after them also ends the
  // hex escape.
  return env_ == BuildEnv::dev ? "development build \xC2\xB7 local reports only" : "";
}

std::string hmacSha256Hex(const BuildKey& key, std::string_view message) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) throw std::runtime_error("HMAC-SHA256: OpenSSL has no HMAC");
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) throw std::runtime_error("HMAC-SHA256: out of memory");
  // A writable array, because the OpenSSL call takes a char pointer without const. It must live
  // until EVP_MAC_init has read params; the length 0 tells OpenSSL to measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // Large enough for OpenSSL's longest digest. SHA-256 fills 32 bytes, so outLen is 32 and the
  // result has 64 hex characters.
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t outLen = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &outLen, sizeof out) != 1)
    throw std::runtime_error("HMAC-SHA256: OpenSSL failed");
  return hexOf(out, outLen);
}

}  // namespace ks
