/*
 * Opens the built shared library with dlopen and calls its C functions through pointers from
 * dlsym, so the tests see the binary's real exported names. Results are held against independent
 * sources: the sha256sum tool, statvfs and the key file that the build names. One library handle
 * serves the whole process, and set-up must find it open before a test body runs.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kLibPath = std::string(KS_BIN_DIR) + "/libkestrum_native.so";
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Lib {
  // RTLD_NOW resolves the library's functions at load, so an unresolved one fails in set-up and
  // not in the middle of a test.
  void* h = dlopen(kLibPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F fn(const char* name) {
    // The cast is unchecked: F must match the function's C signature, and a name the library lacks
    // gives a null pointer.
    return reinterpret_cast<F>(dlsym(h, name));
  }
};

Lib& lib() {
  static Lib l;
  return l;
}

class NativeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib().h, nullptr) << dlerror();
    dir_ = fs::temp_directory_path() / ("ksn_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A repeating but not block-periodic pattern, so misplaced blocks change the digest.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The first term alone repeats every 256 bytes, which is four SHA-256 blocks. Adding i / 251
  // breaks that: byte 0 is 0, but byte 256 is 0 + 1 = 1.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST_F(NativeLibrary, ExportsExactlyTheSevenFunctions) {
  std::istringstream out(kstest::run("nm -D --defined-only " + kLibPath));
  std::set<std::string> names;
  std::string line;
  while (std::getline(out, line)) {
    auto sp = line.find_last_of(' ');
    if (sp != std::string::npos) names.insert(line.substr(sp + 1));
  }
  const std::set<std::string> want = {"ksn_abi_version",  "ksn_sha256_bytes",     "ksn_sha256_file",
                                      "ksn_free_bytes",   "ksn_monotonic_ns",     "ksn_kill_with_parent",
                                      "ksn_build_key"};
  EXPECT_EQ(names, want);
  for (const auto& n : want) EXPECT_NE(dlsym(lib().h, n.c_str()), nullptr) << n;
  EXPECT_EQ(lib().fn<int32_t (*)()>("ksn_abi_version")(), 1);
}

TEST_F(NativeLibrary, FileDigestsMatchSha256sumAcrossBlockAndReadBoundaries) {
  auto hashFile = lib().fn<int32_t (*)(const char*, char*)>("ksn_sha256_file");
  auto hashBytes = lib().fn<void (*)(const unsigned char*, size_t, char*)>("ksn_sha256_bytes");
  const size_t mib4 = 4u << 20;
  // SHA-256 padding adds at least 9 bytes: 55 + 9 fills one 64-byte block, 56 needs a second, and
  // 119 + 9 fills exactly two.
  for (size_t n : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65},
                   size_t{119}, size_t{128}, mib4 - 1, mib4, mib4 + 1, 2 * mib4 + 63}) {
    SCOPED_TRACE(n);
    std::string data = pattern(n);
    fs::path p = dir_ / ("f" + std::to_string(n));
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string want = kstest::run("sha256sum '" + p.string() + "'").substr(0, 64);
    ASSERT_EQ(want.size(), 64u);
    char out[65];
    // 64 digits and a terminator are due. The filler keeps an old digest or a stray zero from
    // passing for a written one.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(hashFile(p.c_str(), out), 0);
    EXPECT_EQ(std::string(out), want);
    std::memset(out, 'x', sizeof out);
    hashBytes(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    EXPECT_EQ(std::string(out), want);
  }
}

TEST_F(NativeLibrary, EmptyInputAndUnreadablePaths) {
  auto hashFile = lib().fn<int32_t (*)(const char*, char*)>("ksn_sha256_file");
  auto hashBytes = lib().fn<void (*)(const unsigned char*, size_t, char*)>("ksn_sha256_bytes");
  char out[65];
  hashBytes(nullptr, 0, out);
  EXPECT_EQ(std::string(out), kEmptyDigest);

  // On Linux a directory can be opened for reading but not read, so it covers a failure that comes
  // later than a missing file's.
  for (const fs::path& p : {dir_ / "missing", dir_}) {
    char untouched[65];
    std::memset(untouched, 'q', sizeof untouched);
    EXPECT_EQ(hashFile(p.c_str(), untouched), -1) << p;
    EXPECT_EQ(std::string(untouched, 65), std::string(65, 'q')) << p;
  }
}

TEST_F(NativeLibrary, FreeBytesIsStatvfsAvailableTimesFragmentSize) {
  auto freeBytes = lib().fn<int64_t (*)(const char*)>("ksn_free_bytes");
  EXPECT_EQ(freeBytes((dir_ / "missing").c_str()), -1);
  struct statvfs v {};
  ASSERT_EQ(statvfs(dir_.c_str(), &v), 0);
  int64_t got = freeBytes(dir_.c_str());
  // Other processes write to the same file system; allow for their churn between the two calls.
  int64_t want = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
  EXPECT_GE(got, 0);
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), 256.0 * 1024 * 1024);
  // The tolerance above hides small errors; a whole number of fragments is exact whatever other
  // processes write.
  EXPECT_EQ(got % static_cast<int64_t>(v.f_frsize), 0);
}

TEST_F(NativeLibrary, ClockKillAndBuildKey) {
  auto mono = lib().fn<int64_t (*)()>("ksn_monotonic_ns");
  int64_t prev = mono();
  EXPECT_GT(prev, 0);
  for (int i = 0; i < 1000; ++i) {
    int64_t now = mono();
    ASSERT_GE(now, prev);
    prev = now;
  }

  auto kill = lib().fn<int32_t (*)(int64_t)>("ksn_kill_with_parent");
  // All four must be refused: kill() takes 0 and -1 to mean many processes, the third is this test
  // itself, and INT64_MAX cut to 32 bits becomes -1.
  for (int64_t a : {int64_t{0}, int64_t{-1}, int64_t{getpid()}, int64_t{INT64_MAX}}) EXPECT_EQ(kill(a), -1);

  auto buildKey = lib().fn<int32_t (*)(unsigned char*)>("ksn_build_key");
  // The 32 key bytes go in from index 1, leaving a guard byte at each end. The fills differ, so a
  // key byte left unwritten would make the two buffers unequal.
  std::array<unsigned char, 34> a{}, b{};
  a.fill(0xa5);
  b.fill(0x5a);
  EXPECT_EQ(buildKey(a.data() + 1), 32);
  EXPECT_EQ(buildKey(b.data() + 1), 32);
  EXPECT_EQ(a[0], 0xa5);
  EXPECT_EQ(a[33], 0xa5);
  EXPECT_TRUE(std::memcmp(a.data() + 1, b.data() + 1, 32) == 0);

  // The key is the one the build setting names; compared without printing it.
  std::ifstream f(KS_BUILD_KEY_FILE);
  std::string hex;
  f >> hex;
  ASSERT_EQ(hex.size(), 64u);
  std::array<unsigned char, 32> want{};
  for (size_t i = 0; i < 32; ++i) want[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  EXPECT_TRUE(std::memcmp(a.data() + 1, want.data(), 32) == 0) << "build key differs from the setting";
}

}  // namespace
