/*
 * Checks SHA-256 digests, stamp files with an optional keyed MAC, file and tree signatures, and an
 * in-memory digest memo. Tests that touch the disk share the Files fixture; its aliases make
 * googletest report them as separate suites. Stamp text comes from text(), goes to disk through
 * write() and is compared by matches(). The memo outlives a single test, so its tests use run
 * names with their own prefix and the process id to keep their counters apart.
 */
#include "backends/ort/sha256.h"
#include "backends/ort/stamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own, named after the process id and the test, and removes
// it afterwards.
struct Files : testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("ks_stamp_" + std::to_string(getpid()) + "_" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left; remove_all accepts a path
    // that does not exist.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes the bytes unchanged and returns the full path. The stream closes within the statement,
  // so the file is complete when the caller hashes it. Parent folders are not created:
  // "tree/b.bin" needs "tree" to exist first.
  std::string put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

using Sha = Files;

// Each input is hashed as a file, as a whole string and in pieces, and the three results have to
// agree with the outside tool.
TEST_F(Sha, FilesAgreeWithSha256sum) {
  // Expected digests: the same bytes written by python3 and hashed with `sha256sum`
  // (0 B; "a"; 4 MiB + 1 B of i % 251 for i = 0 ..).
  std::string big(4 * 1024 * 1024 + 1, '\0');
  // The length is one byte over a multiple of the 64-byte SHA-256 block, so a partial block is
  // left at the end. The period of 251 does not line up with block or power-of-two buffer sizes,
  // so repeated or swapped chunks would change the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  struct Case {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
      {big, "f4711f6bc42a8dc6520e30e306743855a82c7bdecd6e7d3edfb04b6f4524f7bd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kssha::file_hex(put("f", c.bytes).c_str()), c.hex) << c.bytes.size() << " bytes";
    EXPECT_EQ(kssha::hex(c.bytes), c.hex);
    // Fed in uneven pieces, the context gives the same digest.
    kssha::Sha256 s;
    for (size_t at = 0; at < c.bytes.size();) {
      // Piece sizes run 1, 2, 4, 8, 16, 32, 64, 31 and so on (at 127, 127 % 97 = 30, plus 1), so
      // updates start and end at many places inside a block. The minimum trims the last piece to
      // what is left.
      size_t n = std::min<size_t>(c.bytes.size() - at, 1 + at % 97);
      s.update(c.bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(s.hex(), c.hex);
  }
  // A failed read gives an empty string, which differs from the digest of an empty file in the
  // first row.
  EXPECT_EQ(kssha::file_hex((dir / "missing").c_str()), "");
  EXPECT_EQ(kssha::file_hex(dir.c_str()), "");  // a folder cannot be read as a file
}

// The upper-case key gives the same MAC as the lower-case one, so the key is decoded to bytes
// before use and not taken as text.
TEST(Stamp, HmacAgreesWithOpenssl) {
  // printf 'artifact abc\nsource def\nruntime ghi\n' | openssl dgst -sha256 -mac HMAC -macopt hexkey:<key>
  const std::string msg = "artifact abc\nsource def\nruntime ghi\n";
  EXPECT_EQ(ksstamp::hmac_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", msg),
            "135c02a3d033ed7ca7995bd8a1c3432fc9bb9b72fa0e87bd1caa0044b6a2e2d7");
  EXPECT_EQ(ksstamp::hmac_hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", msg),
            "135c02a3d033ed7ca7995bd8a1c3432fc9bb9b72fa0e87bd1caa0044b6a2e2d7");
  // A 70-byte key is hashed to 32 bytes first.
  std::string long_key;
  // Seventy times "ab" is 140 hex digits, or 70 bytes, which is over the 64-byte block that
  // HMAC-SHA256 takes as a key directly.
  for (int i = 0; i < 70; ++i) long_key += "ab";
  EXPECT_EQ(ksstamp::hmac_hex(long_key, msg), "c7f5cf59dd06782adacddb456617a0921f44986e1716cc9c7f8d413a456f91e0");
}

// Digits are decoded in pairs and a last odd digit is dropped: "abc" gives ab and "a" gives
// nothing. A bad digit empties the whole result, so "0aG1" loses its valid first byte too. An
// empty result therefore does not tell an empty key from a bad one; key_usable makes that
// distinction.
TEST(Stamp, Unhex) {
  using B = std::vector<unsigned char>;
  EXPECT_EQ(ksstamp::unhex(""), B{});
  EXPECT_EQ(ksstamp::unhex("a"), B{});
  EXPECT_EQ(ksstamp::unhex("abc"), (B{0xab}));
  EXPECT_EQ(ksstamp::unhex("0aG1"), B{});
  EXPECT_EQ(ksstamp::unhex("ABcd"), (B{0xab, 0xcd}));
}

// Without a key the stamp is three lines, and empty values keep their line. With a key, a fourth
// line holds the MAC of the three lines before it.
TEST(Stamp, Text) {
  EXPECT_EQ(ksstamp::text("d1", "", "rt", ""), "artifact d1\nsource \nruntime rt\n");
  const std::string key(64, 'a');
  const std::string t = ksstamp::text("d1", "s", "rt", key);
  ASSERT_EQ(t.rfind("artifact d1\nsource s\nruntime rt\nmac ", 0), 0u);
  // The extra length is 4 for "mac ", 64 hex digits and 1 newline.
  EXPECT_EQ(t.size(), std::string("artifact d1\nsource s\nruntime rt\n").size() + 4 + 64 + 1);
  // The last 65 characters are the digits and the newline, so taking 64 of them leaves the bare
  // MAC.
  EXPECT_EQ(t.substr(t.size() - 65, 64), ksstamp::hmac_hex(key, "artifact d1\nsource s\nruntime rt\n"));
  // "d2" is as long as "d1", so the same offset finds the MAC in both texts. Another artifact has
  // to give another MAC.
  EXPECT_NE(ksstamp::text("d2", "s", "rt", key).substr(t.size() - 65), t.substr(t.size() - 65));
}

using StampFile = Files;

// Writes a stamp with one key, then checks it with another key or other values. A row matches only
// if the artifact, source, runtime and key all agree and the artifact is not empty.
TEST_F(StampFile, MatchRules) {
  const std::string key(64, '1'), other(64, '2');
  const std::string p = (dir / "a.onnx.sha256").string();
  struct Case {
    const char* what;
    std::string written_key, checked_key, checked_artifact, checked_source, checked_runtime;
    bool match;
  } cases[] = {
      {"same, no key", "", "", "d", "s", "r", true},
      {"same, with key", key, key, "d", "s", "r", true},
      {"key on one side only", key, "", "d", "s", "r", false},
      {"key on the other side only", "", key, "d", "s", "r", false},
      {"other key", key, other, "d", "s", "r", false},
      {"other artifact", key, key, "e", "s", "r", false},
      {"other source", key, key, "d", "t", "r", false},
      {"other runtime", key, key, "d", "s", "onnxruntime 9", false},
      {"empty artifact", "", "", "", "s", "r", false},
  };
  for (const auto& c : cases) {
    // In the last row the written artifact is empty as well, so the two sides agree and only the
    // rule on empty artifacts refuses the match. file_hex returns such an empty digest for a file
    // it cannot read.
    ASSERT_TRUE(ksstamp::write(p, c.checked_artifact.empty() ? "" : "d", "s", "r", c.written_key)) << c.what;
    EXPECT_EQ(ksstamp::matches(p, c.checked_artifact, c.checked_source, c.checked_runtime, c.checked_key), c.match)
        << c.what;
  }
  // An extra byte breaks the match.
  ksstamp::write(p, "d", "s", "r", "");
  // One added newline is enough, since the whole content has to agree and not just the values in
  // it.
  std::ofstream(p, std::ios::app) << "\n";
  EXPECT_FALSE(ksstamp::matches(p, "d", "s", "r", ""));
  EXPECT_FALSE(ksstamp::matches((dir / "missing").string(), "d", "s", "r", ""));
}

TEST_F(StampFile, MalformedKeyIsRefused) {
  // A key that does not decode must not turn into a known all-zero key that anyone could use.
  const std::string p = (dir / "a.sha256").string();
  // The third key has the full 64 characters, so it can only be refused for its bad digit and not
  // for its length.
  for (const std::string& bad : std::vector<std::string>{"zz", "x", "0g" + std::string(62, '0')}) {
    EXPECT_FALSE(ksstamp::key_usable(bad));
    // Adding the key to the path gives each case its own file name, so the check below cannot see
    // a file from another case.
    EXPECT_FALSE(ksstamp::write(p + bad, "d", "s", "r", bad));
    EXPECT_FALSE(fs::exists(p + bad));
    // write() refuses these keys, so the stamp is put on disk directly. matches() then has to
    // refuse the key even though the file holds exactly what text() makes with it.
    std::ofstream(p) << ksstamp::text("d", "s", "r", bad);
    EXPECT_FALSE(ksstamp::matches(p, "d", "s", "r", bad));
  }
  // An empty key counts as usable: it means a stamp without a MAC.
  EXPECT_TRUE(ksstamp::key_usable(""));
  EXPECT_TRUE(ksstamp::key_usable(std::string(64, 'f')));
}

using Signature = Files;

// For a folder, signature() is the folder's own signature followed by one "relative
// path=signature" line per file. The subfolder gets no line of its own, and an empty folder has
// just the first part. A missing path gives an empty string.
TEST_F(Signature, FilesAndTrees) {
  EXPECT_EQ(ksstamp::file_signature((dir / "missing").string()), "");
  EXPECT_EQ(ksstamp::signature((dir / "missing").string()), "");
  fs::create_directories(dir / "tree");
  const std::string own = ksstamp::file_signature((dir / "tree").string());
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(ksstamp::signature((dir / "tree").string()), own);
  const std::string f = put("tree/b.bin", "xyz");
  fs::create_directories(dir / "tree/sub");
  put("tree/sub/a.bin", "1");
  const std::string sig = ksstamp::file_signature(f);
  // A file signature starts with the size, here 3 bytes for "xyz".
  EXPECT_EQ(sig.rfind("3 ", 0), 0u) << sig;
  const std::string tree = ksstamp::signature((dir / "tree").string());
  // Taken again because adding b.bin and sub changed the folder's own metadata, so the earlier
  // value may no longer hold.
  const std::string own_now = ksstamp::file_signature((dir / "tree").string());
  EXPECT_EQ(tree, own_now + "\nb.bin=" + sig + "\nsub/a.bin=" + ksstamp::file_signature((dir / "tree/sub/a.bin").string()));
  // A rename brings a new inode, so the signature changes.
  fs::copy_file(f, f + ".new");
  fs::rename(f + ".new", f);
  EXPECT_NE(ksstamp::file_signature(f), sig);
}

using MemoTest = Files;

// The memo keeps digests and counters per run, and holds four runs. The first lookup is a miss
// that hashes the file; the second is a hit.
TEST_F(MemoTest, HitsMissesAndEviction) {
  const std::string f = put("m.onnx", "model bytes");
  // A digest of a freshly written file is not remembered, so without this older time the second
  // lookup would be another miss.
  fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string want = kssha::hex("model bytes");
  const std::string run = "run-a-" + std::to_string(getpid());
  EXPECT_EQ(ksstamp::memo_counts_json(run), "{\"hits\":0,\"misses\":0}");
  EXPECT_EQ(ksstamp::memo_digest(run, f), want);
  EXPECT_EQ(ksstamp::memo_digest(run, f), want);
  EXPECT_EQ(ksstamp::memo_counts_json(run), "{\"hits\":1,\"misses\":1}");
  EXPECT_EQ(ksstamp::memo_digest("", f), want);  // no run: no counters
  // Four more runs evict the first with its digests and counters.
  for (int i = 0; i < 4; ++i) ksstamp::memo_digest(run + "-" + std::to_string(i), f);
  // A run the memo does not hold reads as zeros. Reading must not add the run either: that would
  // push out run "-0", and its lookup below would then be a miss.
  EXPECT_EQ(ksstamp::memo_counts_json(run), "{\"hits\":0,\"misses\":0}");
  EXPECT_EQ(ksstamp::memo_counts_json(run + "-3"), "{\"hits\":0,\"misses\":1}");
  // Touching a present run keeps one copy and moves it to the end.
  ksstamp::memo_digest(run + "-0", f);
  // Before this call the order is -1, -2, -3, -0, because the lookup above moved -0 to the end.
  // Adding -4 therefore drops -1, while -0 keeps its one miss and one hit.
  ksstamp::memo_digest(run + "-4", f);
  EXPECT_EQ(ksstamp::memo_counts_json(run + "-0"), "{\"hits\":1,\"misses\":1}");
  EXPECT_EQ(ksstamp::memo_counts_json(run + "-1"), "{\"hits\":0,\"misses\":0}");
  EXPECT_EQ(ksstamp::memo_digest(run, (dir / "missing").string()), "");
}

TEST_F(MemoTest, ChangedBytesAreNeverServedFromTheMemo) {
  // A same-size rewrite right after hashing keeps size and inode and may keep the timestamp tick;
  // a digest taken that close to the last write is not remembered.
  const std::string f = put("fresh.onnx", "AAAA");
  const std::string run = "run-fresh-" + std::to_string(getpid());
  EXPECT_EQ(ksstamp::memo_digest(run, f), kssha::hex("AAAA"));
  {
    // Opening for both reading and writing does not truncate, so four bytes replace four bytes in
    // the same file. The block closes the stream, which flushes the write before the next lookup.
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    io.write("BBBB", 4);
  }
  EXPECT_EQ(ksstamp::memo_digest(run, f), kssha::hex("BBBB"));
  // Two misses and no hit: the digest of "AAAA" was not kept.
  EXPECT_EQ(ksstamp::memo_counts_json(run), "{\"hits\":0,\"misses\":2}");
  // An old file is remembered; any later write stamps a newer time, which changes the key.
  fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Fills the memo while the file looks an hour old, so there is a remembered digest that the
  // write of "CCCC" has to make stale.
  ksstamp::memo_digest(run, f);
  EXPECT_EQ(ksstamp::memo_digest(run, f), kssha::hex("BBBB"));
  {
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    io.write("CCCC", 4);
  }
  EXPECT_EQ(ksstamp::memo_digest(run, f), kssha::hex("CCCC"));
}

// "feed" is not the digest of the file, so getting it back proves that the stored entry was used.
// The file is fresh, so memo_store does not apply the age rule of memo_digest, and storing counts
// as neither hit nor miss.
TEST_F(MemoTest, StoreThenHit) {
  const std::string f = put("built.onnx", "compiled");
  const std::string run = "run-store-" + std::to_string(getpid());
  ksstamp::memo_store(run, f, "feed");
  EXPECT_EQ(ksstamp::memo_digest(run, f), "feed");
  EXPECT_EQ(ksstamp::memo_counts_json(run), "{\"hits\":1,\"misses\":0}");
  // With no run name or no file these calls only have to return; nothing is checked after them.
  ksstamp::memo_store("", f, "x");
  ksstamp::memo_store(run, (dir / "missing").string(), "x");
}

}  // namespace
