/*
 * Checks how environment knobs, endpoints and signing depend on the build flavour and on a build
 * key source. The knob tests pass in a fixed environment map, or let the constructor take the real
 * process environment. The signing tests install a process-wide key source first, then create a
 * configuration and compare its keys with known HMAC values. Because that source is shared state,
 * a fixture clears it after each of those tests.
 */
#include "core/config/build_config.h"

#include <gtest/gtest.h>

using ks::BuildConfig;
using ks::BuildEnv;
using ks::BuildKey;

namespace {

// 00 01 02 ... 1f
BuildKey sequentialKey() {
  // Every byte differs from the others, so a key that was reversed, shifted or cut short would
  // give another HMAC.
  BuildKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

// Installs a key source for one test and removes it afterwards (the source is process-wide).
class WithKeySource : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so a key cannot leak into the next test.
  void TearDown() override { ks::setBuildKeySource({}); }
  void installKey(BuildKey key) {
    // The key is captured by value because the stored source is called after installKey has
    // returned.
    ks::setBuildKeySource([key] { return std::optional<BuildKey>(key); });
  }
};

// Mixes the one knob prod reads, knobs it ignores, a lower-case name and a variable of another
// program, so one map serves both flavours.
const BuildConfig::Environment kEnv = {
    {"KESTRUM_DATA", "/srv/kestrum"}, {"KESTRUM_NO_BROWSER", "1"}, {"KESTRUM_QUICK", "true"},
    {"KESTRUM_SLIM", "1"},            {"KESTRUM_SECONDS", ""},     {"kestrum_extras", "1"},
    {"HOME", "/home/u"},              {"KESTRUM_BACKENDS", "ort"},
};

}  // namespace

TEST(BuildConfig, ProdReadsOnlyNoBrowserAndListsTheRestAsIgnored) {
  BuildConfig prod(false, BuildEnv::prod, kEnv);
  EXPECT_EQ(prod.knob("KESTRUM_DATA"), std::nullopt);
  EXPECT_EQ(prod.knob("KESTRUM_NO_BROWSER"), "1");
  // The variable is set to "1" in the map, so the false comes from the prod flavour and not from
  // its value.
  EXPECT_FALSE(prod.knobOn("KESTRUM_SLIM"));
  // Sorted; empty values and other spellings left out.
  EXPECT_EQ(prod.ignoredKnobs(),
            (std::vector<std::string>{"KESTRUM_BACKENDS", "KESTRUM_DATA", "KESTRUM_QUICK", "KESTRUM_SLIM"}));
  EXPECT_EQ(prod.resultsEndpoint(), prod.endpoint());
  EXPECT_EQ(prod.endpoint().rfind("https://", 0), 0u);
  // "/v1/submissions" is 15 characters long. An endpoint shorter than that would make substr throw
  // instead of comparing wrongly.
  EXPECT_EQ(prod.endpoint().substr(prod.endpoint().size() - 15), "/v1/submissions");
  EXPECT_EQ(prod.aboutLine(), "");
}

TEST(BuildConfig, DevReadsEveryKnob) {
  // A copy, because the shared map is const and the prod test relies on it having no submit URL.
  BuildConfig::Environment env = kEnv;
  env["KESTRUM_SUBMIT_URL"] = "http://127.0.0.1:8080/v1/submissions";
  BuildConfig dev(false, BuildEnv::dev, env);
  EXPECT_EQ(dev.knob("KESTRUM_DATA"), "/srv/kestrum");
  EXPECT_EQ(dev.knob("KESTRUM_SECONDS"), std::nullopt);  // empty counts as unset
  EXPECT_EQ(dev.knob("KESTRUM_WORKER"), std::nullopt);
  EXPECT_TRUE(dev.knobOn("KESTRUM_SLIM"));
  EXPECT_FALSE(dev.knobOn("KESTRUM_QUICK"));  // only "1" is on
  EXPECT_TRUE(dev.ignoredKnobs().empty());
  EXPECT_EQ(dev.resultsEndpoint(), "http://127.0.0.1:8080/v1/submissions");
  EXPECT_EQ(BuildConfig(false, BuildEnv::dev, {}).resultsEndpoint(), std::nullopt);
  EXPECT_EQ(dev.aboutLine(), "development build \xC2\xB7 local reports only");
}

TEST(BuildConfig, FlavourNames) {
  EXPECT_EQ(ks::toString(BuildEnv::dev), "BuildEnv.dev");
  EXPECT_EQ(ks::toString(BuildEnv::prod), "BuildEnv.prod");
  EXPECT_EQ(ks::compiledBuildEnv(), KS_BUILD_ENV_PROD ? BuildEnv::prod : BuildEnv::dev);
}

TEST(BuildConfig, ProcessEnvironmentIsTakenAtCreation) {
  ::setenv("KESTRUM_PEAK_SHAPES", "4096", 1);
  // The variable is removed again before the knob is read, so the value can only come from a copy
  // taken by the constructor.
  BuildConfig dev(false, BuildEnv::dev);
  ::unsetenv("KESTRUM_PEAK_SHAPES");
  EXPECT_EQ(dev.knob("KESTRUM_PEAK_SHAPES"), "4096");
  EXPECT_EQ(BuildConfig(false, BuildEnv::dev).knob("KESTRUM_PEAK_SHAPES"), std::nullopt);
}

TEST_F(WithKeySource, CacheKeyIsTheHmacOfTheLabel) {
  // The source has to be in place before the configuration is created, since signing stays off
  // when no key can be had.
  installKey(sequentialKey());
  BuildConfig prod = BuildConfig::compiledAs(BuildEnv::prod, {});
  ASSERT_TRUE(prod.signing());
  ASSERT_EQ(prod.buildKey(), sequentialKey());
  // printf 'kestrum-cache/v1' | openssl dgst -sha256 -mac HMAC
  //   -macopt hexkey:000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
  EXPECT_EQ(prod.cacheKey(), "102f6fab30b82487da7cadddb168a8b315d267a1c5ddd657c078e9fe5a8f42bb");

  BuildKey ab;
  ab.fill(0xab);
  // printf 'kestrum-cache/v1' | openssl dgst -sha256 -mac HMAC -macopt hexkey:abab...ab (32 bytes)
  EXPECT_EQ(ks::hmacSha256Hex(ab, "kestrum-cache/v1"),
            "335ebea0adf6f0663d1c8cb31755fb1086384ed5c77e465059685134a09efe8f");
}

TEST_F(WithKeySource, NoSigningWithoutProdOrWithoutKey) {
  installKey(sequentialKey());
  BuildConfig dev = BuildConfig::compiledAs(BuildEnv::dev, {});
  EXPECT_FALSE(dev.signing());
  EXPECT_EQ(dev.buildKey(), std::nullopt);
  EXPECT_EQ(dev.cacheKey(), std::nullopt);
  // Asking for signing outright does not help a dev build.
  EXPECT_FALSE(BuildConfig(true, BuildEnv::dev, {}).signing());

  // A source that yields no key and no source at all are two different states; both must leave
  // signing off.
  ks::setBuildKeySource([] { return std::optional<BuildKey>(); });  // library without a key
  EXPECT_FALSE(BuildConfig::compiledAs(BuildEnv::prod, {}).signing());
  ks::setBuildKeySource({});  // no library
  BuildConfig bare = BuildConfig::compiledAs(BuildEnv::prod, {});
  EXPECT_FALSE(bare.signing());
  EXPECT_EQ(bare.buildKey(), std::nullopt);
  EXPECT_EQ(bare.cacheKey(), std::nullopt);
  // Signing asked for, but the library went away: no key, no cache key.
  EXPECT_EQ(BuildConfig(true, BuildEnv::prod, {}).cacheKey(), std::nullopt);
}

TEST_F(WithKeySource, BuildKeyIsFetchedAfreshOnEachUse) {
  int calls = 0;
  ks::setBuildKeySource([&calls] {
    ++calls;
    return std::optional<BuildKey>(sequentialKey());
  });
  BuildConfig prod = BuildConfig::compiledAs(BuildEnv::prod, {});
  // Creation may call the source itself, so the count is taken afterwards. buildKey and cacheKey
  // then add one call each, which shows that neither reuses an earlier key.
  const int afterCreate = calls;
  prod.buildKey();
  prod.cacheKey();
  EXPECT_EQ(calls, afterCreate + 2);
}
