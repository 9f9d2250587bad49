/*
 * Checks the digest helpers against fixed answers: bytes to hex text, SHA-256 as hex text, and
 * Ed25519 signature verification. Expected values are literals, so no helper is judged by another
 * one's output. Keys and signatures are written as hex and turned into raw bytes by a local
 * decoder before the verifier gets them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/digest/ed25519.h"
#include "core/digest/hex.h"
#include "core/digest/sha256.h"

namespace {

// Takes two digits at a time, so "d75a" gives the bytes 0xd7 and 0x5a. An odd last digit is
// dropped, and a pair that does not begin with a number makes std::stoi throw.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

TEST(Digest, HexIsLowerCaseTwoDigitsAByte) {
  // The explicit length 4 keeps the leading NUL, which would otherwise end the string at once.
  // 0x7f and 0x80 lie on both sides of the sign bit of a char.
  const struct {
    std::string bytes, hex;
  } cases[] = {{"", ""}, {std::string("\0\x01\x0f\x10", 4), "00010f10"}, {"\x7f\x80\xab\xff", "7f80abff"}};
  for (const auto& c : cases) EXPECT_EQ(ks::hexOf(c.bytes), c.hex) << c.hex;
}

TEST(Digest, Sha256HexMatchesPython) {
  // python3 -c "import hashlib;print(hashlib.sha256(b'').hexdigest())", likewise b'abc' and b'\x00\xff'*40000
  EXPECT_EQ(ks::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ks::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string pairs;
  // Gives 80000 bytes, exactly 1250 blocks of 64, so the padding needs a block of its own.
  for (int i = 0; i < 40000; ++i) pairs += std::string("\x00\xff", 2);
  EXPECT_EQ(ks::sha256Hex(pairs), "3f1d6bdfc3b23ff71aa9e9843385fa78c8a37ea014041343421db2a9b927f3fb");
}

TEST(Digest, Ed25519VerifyAcceptsOnlyTheSignedMessageUnderItsKey) {
  // The first test vector of RFC 8032 (an empty message) and the second (one byte, 0x72).
  const std::string key1 = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string key2 = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig2 = unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // Changes one bit and leaves the length at 64 bytes, so the refusal cannot come from a size
  // check.
  std::string flipped = sig1;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const struct {
    const char* name;
    std::string key, message, signature;
    bool valid;
  } cases[] = {
      {"first vector", key1, "", sig1, true},
      {"second vector", key2, "\x72", sig2, true},
      {"other message", key1, "x", sig1, false},
      {"other key", key2, "", sig1, false},
      {"flipped bit", key1, "", flipped, false},
      {"short key", key1.substr(0, 31), "", sig1, false},
      {"long signature", key1, "", sig1 + "0", false},
      {"empty everything", "", "", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::ed25519Verify(c.key, c.message, c.signature), c.valid) << c.name;
}

}  // namespace
