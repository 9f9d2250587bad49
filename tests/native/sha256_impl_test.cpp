// Each way of compressing blocks (the portable code and the processor's SHA instructions, when this
// machine has them) against the standard vectors and against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backends/common/sha256.h"
#include "engine/engine_test_util.h"

namespace {

// The portable code comes first. The best way is added only when it is another one, so a machine
// without SHA instructions doesn't test the same code twice.
std::vector<int> impls() {
  std::vector<int> v{KSSHA256_PORTABLE};
  if (kssha256_best_impl() != KSSHA256_PORTABLE) v.push_back(kssha256_best_impl());
  return v;
}

// Feeds the bytes in pieces of the given sizes, cycling through them.
std::string hexOf(int impl, const std::string& bytes, const std::vector<size_t>& pieces) {
  kssha256_state s;
  kssha256_init_impl(&s, impl);
  size_t at = 0;
  // With 200 bytes and pieces 63, 1, 64, 65 the feeds are 63, 1, 64, 65 and then 7, the next 63
  // cut to what is left. Empty input feeds nothing and goes straight to the digest. The list must
  // not be empty, and a list of zeros alone would never end the loop.
  for (size_t i = 0; at < bytes.size(); ++i) {
    size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
    kssha256_feed(&s, bytes.data() + at, n);
    at += n;
  }
  char out[65];
  kssha256_hex(&s, out);
  return std::string(out, 64);
}

std::string opensslHex(const std::string& bytes) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[md[i] >> 4];
    s += digits[md[i] & 0xf];
  }
  return s;
}

TEST(Sha256Impl, StandardVectorsInEveryWayAndFeedSize) {
  // python3 -c "import hashlib; print(hashlib.sha256(M).hexdigest())" for each message M below.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // In turn: all at once; byte by byte; 63 then 1 to complete a block exactly, a whole block, and
  // a block with one byte left over; and 4103 bytes, which is 64 blocks and 7, so each further
  // piece starts 7 bytes deeper into a block.
  const std::vector<std::vector<size_t>> feeds = {{SIZE_MAX}, {1}, {63, 1, 64, 65}, {4096 + 7}};
  for (int impl : impls()) {
    for (const auto& c : cases) {
      for (const auto& pieces : feeds) {
        SCOPED_TRACE("impl " + std::to_string(impl) + ", " + std::to_string(c.message.size()) + " bytes, first piece " +
                     std::to_string(pieces[0]));
        EXPECT_EQ(hexOf(impl, c.message, pieces), c.digest);
      }
    }
  }
}

TEST(Sha256Impl, RandomLengthsAroundBlockBoundariesMatchOpenssl) {
  // A fixed seed gives the same lengths, bytes and pieces on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(20261227);
  std::vector<size_t> lengths;
  for (size_t base : {size_t{0}, size_t{64}, size_t{128}, size_t{4096}, size_t{65536}, size_t{1} << 20})
    for (size_t d = 0; d <= 4; ++d) {
      lengths.push_back(base + d);
      // Base 64 gives 60 to 68. The check keeps base 0 from wrapping round to a huge size_t.
      if (base >= d) lengths.push_back(base - d);
    }
  // 55 and 119 are the longest messages whose padding still fits in the current block; one byte
  // more takes another block.
  for (size_t k : {size_t{55}, size_t{56}, size_t{57}, size_t{119}, size_t{120}, size_t{121}}) lengths.push_back(k);
  // At most 64 * 3999 + 129 = 256065 bytes; the second term varies the place within a block.
  for (int i = 0; i < 200; ++i) lengths.push_back(64 * (rng() % 4000) + rng() % 130);
  for (size_t n : lengths) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string want = opensslHex(bytes);
    const std::vector<size_t> pieces = {1 + rng() % 200, 1 + rng() % 5000, 64 * (1 + rng() % 300)};
    for (int impl : impls()) {
      ASSERT_EQ(hexOf(impl, bytes, {SIZE_MAX}), want) << "impl " << impl << ", " << n << " bytes in one piece";
      ASSERT_EQ(hexOf(impl, bytes, pieces), want) << "impl " << impl << ", " << n << " bytes in pieces";
    }
  }
}

TEST(Sha256Impl, FilesAcrossReadBoundariesInEveryWay) {
  kstest::ScratchDir dir;
  const size_t mib4 = size_t{4} << 20;
  for (size_t n : {size_t{0}, size_t{65}, mib4 - 1, mib4, mib4 + 1, 2 * mib4 + 127}) {
    const std::string bytes = kstest::pattern(n);
    const auto path = dir / ("f" + std::to_string(n));
    kstest::writeFile(path, bytes);
    const std::string want = opensslHex(bytes);
    for (int impl : impls()) {
      char out[65];
      ASSERT_EQ(kssha256_file_hex_impl(path.c_str(), out, impl), 0);
      EXPECT_EQ(std::string(out, 64), want) << "impl " << impl << ", " << n << " bytes";
    }
  }
}

#if defined(__x86_64__) && defined(__linux__)
// Without this a broken cpuid check would fall back to the slow path unnoticed: every digest stays right.
TEST(Sha256Impl, UsesTheShaInstructionsExactlyWhenTheProcessorHasThem) {
  std::ifstream info("/proc/cpuinfo");
  std::string line, flags;
  while (std::getline(info, line))
    if (line.rfind("flags", 0) == 0) {
      // The added space lets the last flag on the line match too, since has() looks for a space on
      // both sides so that part of a longer flag name doesn't count.
      flags = line + " ";
      break;
    }
  ASSERT_FALSE(flags.empty());
  auto has = [&](const char* f) { return flags.find(" " + std::string(f) + " ") != std::string::npos; };
  // The SHA instructions alone are not enough: without SSSE3 or SSE4.1 the portable code is the
  // expected choice.
  const bool sha = has("sha_ni") && has("ssse3") && has("sse4_1");
  EXPECT_EQ(kssha256_best_impl(), sha ? KSSHA256_X86_SHA : KSSHA256_PORTABLE) << flags;
}
#endif

}  // namespace
