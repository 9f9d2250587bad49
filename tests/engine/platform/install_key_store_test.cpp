/*
 * Checks how the 32-byte install seed is kept as one line of base64 in a file. A write goes to a
 * ".tmp" file beside the target, narrows its permissions through a replaceable step while it is
 * still empty, and then takes the place of the old file. A read trims blanks, decodes strictly and
 * accepts exactly 32 bytes; other text counts as no seed, whereas a path that cannot be read as a
 * file raises an error. The closing test covers the base64 code that both directions rest on.
 */
#include "engine/platform/install_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/encoding/base64.h"
#include "engine/engine_test_util.h"
#include "engine/platform/machine_identity.h"

namespace {

namespace fs = std::filesystem;
using kstest::ScratchDir;
using kstest::writeFile;

// Bytes rise in steps of 7, so seedOf(3) is 3, 10, 17 and so on up to 220. Seeds with different
// first values differ in each byte.
ks::InstallSeed seedOf(uint8_t first) {
  ks::InstallSeed s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(first + i * 7);
  return s;
}

std::string b64(const std::string& bytes) {
  return ks::base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(InstallKeyStore, WritesAnOwnerOnly44CharacterFileAndReadsItBack) {
  ScratchDir d;
  ::umask(0);  // even a permissive umask must not widen the file
  // The umask belongs to the whole process, so it stays at 0 until the write is done and is then
  // set back for later tests. The nested folder does not exist yet: reading finds no seed, and
  // writing has to create it.
  auto store = ks::platformInstallKeyStore((d / "data/nested").string());
  EXPECT_EQ(store.path(), (d / "data/nested/install_key").string());
  EXPECT_EQ(store.readSeed(), std::nullopt);
  EXPECT_EQ(ks::describeInstallKeyStore(store), "none yet (file)");

  // The mode of the file at the moment the first byte lands in it.
  mode_t modeAtWrite = 0;
  // Starts at -1 so that a size of 0 afterwards proves the step below really ran.
  off_t sizeAtStep = -1;
  ks::FileInstallKeyStore watched(store.path(), [&](int fd, const std::string& path) {
    // The real permission step runs first, then the open descriptor is examined, which shows the
    // file exactly as the following write will find it.
    auto outcome = ks::restrictToOwner(fd, path);
    struct stat st {};
    ::fstat(fd, &st);
    modeAtWrite = st.st_mode & 07777;
    sizeAtStep = st.st_size;
    return outcome;
  });
  watched.writeSeed(seedOf(3));
  ::umask(022);
  EXPECT_EQ(modeAtWrite, 0600u);
  // Zero bytes at this point means the key text is never on disk under wider permissions.
  EXPECT_EQ(sizeAtStep, 0);
  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 32 bytes make 11 groups of three, the last one short by a byte: 11 * 4 = 44 characters ending
  // in a single '='.
  EXPECT_EQ(st.st_size, 44);
  EXPECT_FALSE(fs::exists(store.path() + ".tmp"));
  std::string text = kstest::readFile(store.path());
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(store.readSeed(), seedOf(3));
  EXPECT_EQ(ks::describeInstallKeyStore(store), "file");

  // A second write replaces the seed; a stale temporary file is replaced too.
  writeFile(store.path() + ".tmp", "stale");
  ::chmod((store.path() + ".tmp").c_str(), 0644);
  // The leftover file had mode 0644, and the checks below show that neither its text nor its mode
  // carries over.
  store.writeSeed(seedOf(9));
  EXPECT_EQ(store.readSeed(), seedOf(9));
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(InstallKeyStore, FilesThatAreNotASeedReadAsNone) {
  ScratchDir d;
  ks::FileInstallKeyStore store((d / "install_key").string());
  const std::string seed(32, '\x5a');
  struct Case {
    const char* name;
    std::string text;
    bool isSeed;
  };
  // Text length alone cannot tell a seed: 31 and 33 bytes also encode to 44 characters, with two
  // and no padding signs, so the decoded size has to be checked.
  const std::vector<Case> cases = {
      {"exact", b64(seed), true},
      {"blanks and line end around", "  " + b64(seed) + "\r\n", true},
      {"31 bytes", b64(std::string(31, '\x5a')), false},
      {"33 bytes", b64(std::string(33, '\x5a')), false},
      {"not base64", std::string(43, '!') + "=", false},
      {"missing padding", b64(seed).substr(0, 43), false},
      {"url alphabet", std::string(43, '_') + "=", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(store.path(), c.text);
    // The same store object sees each new text, so it must read the file again on each call.
    auto got = store.readSeed();
    EXPECT_EQ(got.has_value(), c.isSeed);
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), seed);
    }
  }
  // Something that exists but cannot be read as a file is a failure, not "no seed".
  fs::remove(store.path());
  fs::create_directories(store.path());
  EXPECT_THROW(store.readSeed(), std::exception);
  EXPECT_EQ(ks::describeInstallKeyStore(store).rfind("unreadable (", 0), 0u);
}

TEST(InstallKeyStore, AFailedPermissionStepLeavesNoTemporaryAndTheOldFile) {
  ScratchDir d;
  ks::FileInstallKeyStore good((d / "install_key").string());
  good.writeSeed(seedOf(1));
  const std::string before = kstest::readFile(good.path());
  // Shares the path of the good store but reports a failure from the permission step, so the write
  // must stop before the existing key is replaced.
  ks::FileInstallKeyStore failing(good.path(), [](int, const std::string&) {
    return ks::PermissionOutcome{1, "operation refused"};
  });
  try {
    failing.writeSeed(seedOf(2));
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot restrict the install key file to 0600: operation refused"),
              std::string::npos)
        << e.what();
    // The error names the temporary file, as that is the one whose mode could not be set.
    EXPECT_EQ(e.path1(), good.path() + ".tmp");
  }
  EXPECT_FALSE(fs::exists(good.path() + ".tmp"));
  EXPECT_EQ(kstest::readFile(good.path()), before);
}

TEST(InstallKeyStore, AFolderThatCannotBeCreatedFails) {
  ScratchDir d;
  writeFile(d / "file", "x");
  // The parent path runs through a regular file, so creating the folders fails, even for root.
  ks::FileInstallKeyStore store((d / "file/sub/install_key").string());
  EXPECT_THROW(store.writeSeed(seedOf(1)), fs::filesystem_error);
}

TEST(Base64, RoundTripsEveryLength) {
  // Lengths 0 to 7 cover empty input and each remainder modulo 3, hence each form of padding.
  for (size_t n = 0; n < 8; ++n) {
    std::string bytes = kstest::pattern(n);
    std::string text = b64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(ks::base64Decode(text), bytes) << n;
  }
  // python3 -c "import base64;print(base64.b64encode(bytes(range(32))).decode())"
  std::string seq;
  for (int i = 0; i < 32; ++i) seq += static_cast<char>(i);
  EXPECT_EQ(b64(seq), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  EXPECT_EQ(ks::base64Decode("QQ=="), "A");
  // "QR==" is padded correctly, but R is 17 (binary 010001) and its last four bits belong to no
  // byte; they must be zero, as in "QQ==". The others have misplaced or missing padding, or text
  // after it.
  for (const char* bad : {"QR==", "Q===", "QQ=A", "=QQA", "QQ", "QQ==QQ=="}) EXPECT_FALSE(ks::base64Decode(bad)) << bad;
}

}  // namespace
