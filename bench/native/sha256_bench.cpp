// SHA-256 rate of libkestrum_native (bytes in memory, and a file read through ksn_sha256_file) against
// OpenSSL's EVP digest on the same bytes and the same file, and of the portable code alone. The ways
// take turns round after round and each figure is the median round; rates are per second of the
// thread's processor time, so other work on a shared machine does not move the ratio.
//   sha256_bench [MiB per round, default 256] [rounds, default 7]
#include <dlfcn.h>
#include <openssl/evp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backends/common/sha256.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Way {
  const char* name;
  std::function<std::string()> run;
  std::vector<double> seconds = {};
  std::string digest = {};
};

std::string opensslHex(const unsigned char* md) {
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", md[i]);
  return std::string(out, 64);
}

// Bytes of a fixed pseudo-random sequence, so every run hashes the same data.
std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> data(n);
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t r = rng();
    std::memcpy(&data[i], &r, 8);
  }
  return data;
}

// The rates and ratios; false when a way's digest differs from the first way's.
bool printFigures(const std::vector<Way>& ways, size_t mib, int rounds) {
  std::printf("SHA-256 of %zu MiB, %d rounds, compression in the helper: %s\n", mib, rounds,
              kssha256_best_impl() == KSSHA256_X86_SHA    ? "x86 SHA instructions"
              : kssha256_best_impl() == KSSHA256_ARM_SHA2 ? "ARMv8 SHA2 instructions"
                                                          : "portable");
  bool same = true;
  for (const auto& w : ways) {
    const double rate = static_cast<double>(mib << 20) / median(w.seconds) / 1e6;
    std::printf("  %-16s %8.0f MB/s  (median %.3f s of processor time)\n", w.name, rate, median(w.seconds));
    same = same && w.digest == ways[0].digest;
  }
  std::printf("  helper / openssl: bytes %.2fx, file %.2fx\n", median(ways[0].seconds) / median(ways[1].seconds),
              median(ways[3].seconds) / median(ways[4].seconds));
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const size_t n = mib << 20;

  const std::string lib = std::string(KS_BIN_DIR) + "/libkestrum_native.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "sha256_bench: %s\n", dlerror());
    return 1;
  }
  auto ksnBytes = reinterpret_cast<void (*)(const unsigned char*, size_t, char*)>(dlsym(h, "ksn_sha256_bytes"));
  auto ksnFile = reinterpret_cast<int32_t (*)(const char*, char*)>(dlsym(h, "ksn_sha256_file"));

  const std::vector<unsigned char> data = randomBytes(n);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sha256_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "data.bin").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(n));

  std::vector<Way> ways = {
      {"openssl, bytes", [&] {
         unsigned char md[32];
         unsigned int len = 0;
         EVP_Digest(data.data(), n, md, &len, EVP_sha256(), nullptr);
         return opensslHex(md);
       }},
      {"helper, bytes", [&] {
         char out[65];
         ksnBytes(data.data(), n, out);
         return std::string(out, 64);
       }},
      {"portable, bytes", [&] {
         kssha256_state s;
         kssha256_init_impl(&s, KSSHA256_PORTABLE);
         kssha256_feed(&s, data.data(), n);
         char out[65];
         kssha256_hex(&s, out);
         return std::string(out, 64);
       }},
      {"openssl, file", [&] {
         FILE* f = std::fopen(file.c_str(), "rb");
         std::vector<unsigned char> buf(size_t{4} << 20);
         EVP_MD_CTX* c = EVP_MD_CTX_new();
         EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
         for (size_t got; (got = std::fread(buf.data(), 1, buf.size(), f)) > 0;) EVP_DigestUpdate(c, buf.data(), got);
         unsigned char md[32];
         unsigned int len = 0;
         EVP_DigestFinal_ex(c, md, &len);
         EVP_MD_CTX_free(c);
         std::fclose(f);
         return opensslHex(md);
       }},
      {"helper, file", [&] {
         char out[65];
         return ksnFile(file.c_str(), out) == 0 ? std::string(out, 64) : std::string("unreadable");
       }},
  };
  for (int r = 0; r < rounds; ++r) {
    for (auto& w : ways) {
      const double t0 = threadSeconds();
      w.digest = w.run();
      w.seconds.push_back(threadSeconds() - t0);
    }
  }
  std::filesystem::remove_all(dir);

  if (!printFigures(ways, mib, rounds)) {
    std::printf("  DIGESTS DIFFER\n");
    return 1;
  }
  return 0;
}
