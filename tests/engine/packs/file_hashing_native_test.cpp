/*
 * Checks that files and folders get the same SHA-256 digest from the native helper and from the
 * host code. The hashing functions take a pointer to a NativeFileDigest: realHelpers() chooses the
 * helper library, a null pointer the host. packageFiles gives the files and the order on which a
 * folder's digest rests, so that list is tested too. Most expected digests come from the sha256sum
 * command, which shares no code with either side.
 */
#include "core/digest/file_hashing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/native/native_helpers.h"

namespace {

namespace fs = std::filesystem;
using kstest::ScratchDir;
using kstest::writeFile;

const std::string kBin = KS_BIN_DIR;
const std::string kProbe = std::string(KS_TEST_BIN_DIR) + "/ks_hash_probe";
const size_t kMib4 = size_t{4} << 20;
// The empty file, then sizes just below, on and just above two boundaries: the 64-byte SHA-256
// block and 4 MiB (4 << 20 = 4194304 bytes).
const std::vector<size_t> kSizes = {0, 63, 64, 65, kMib4 - 1, kMib4, kMib4 + 1};

// Opens and binds the library on the first call only. Both values are static, so the lambda can
// use h without capturing it and the returned pointer stays valid for later calls.
const ks::NativeFileDigest* realHelpers() {
  static std::optional<ks::NativeHelpers> h = [] {
    auto lib = ks::openNativeLibraryBeside(kBin, "kestrum_native", "ksn_abi_version");
    return ks::NativeHelpers::bind(*lib);
  }();
  static const ks::NativeFileDigest digest = [](const std::string& path) { return h->sha256File(path); };
  return &digest;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(FileHashing, NativeAndHostDigestsEqualSha256sum) {
  ScratchDir d;
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    fs::path p = d / ("f" + std::to_string(n));
    writeFile(p, kstest::pattern(n));
    std::string want = kstest::sha256sum(p);
    EXPECT_EQ(ks::sha256File(p.string(), realHelpers()), want);
    EXPECT_EQ(ks::sha256File(p.string(), nullptr), want);
  }
}

// The same through the process-wide instance, in a process with the helper beside it and one without.
TEST(FileHashing, ProcessWithAndWithoutTheHelperLibrary) {
  ScratchDir data;
  std::string args;
  std::vector<std::string> want;
  for (size_t n : kSizes) {
    fs::path p = data / ("f" + std::to_string(n));
    writeFile(p, kstest::pattern(n));
    // Paths and expected digests are gathered in the same order, because the probe's output is
    // compared by position.
    args += " " + kstest::shellQuote(p.string());
    want.push_back(kstest::sha256sum(p));
  }
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "present" : "removed");
    ScratchDir d;
    fs::copy_file(kProbe, d / "probe");
    if (present) fs::copy_file(kBin + "/libkestrum_native.so", d / "libkestrum_native.so");
    // LD_LIBRARY_PATH is removed so that the loader cannot find the helper by that route in the
    // round where it was not copied.
    auto out = lines(kstest::run("env -u LD_LIBRARY_PATH " + kstest::shellQuote((d / "probe").string()) + args));
    // Two status lines come first, then one digest per file: nine lines for the seven sizes.
    ASSERT_EQ(out.size(), 2 + want.size());
    EXPECT_EQ(out[0], present ? "native" : "host");
    EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end()), want);
  }
}

TEST(FileHashing, UnreadableFilesRaiseNamingThePath) {
  ScratchDir d;
  // The cast gives both list elements the same type; with a bare nullptr the loop's list type
  // could not be deduced.
  for (const ks::NativeFileDigest* h : {realHelpers(), static_cast<const ks::NativeFileDigest*>(nullptr)}) {
    for (const fs::path& p : {d / "missing", d.path()}) {
      try {
        ks::sha256File(p.string(), h);
        ADD_FAILURE() << p << " hashed";
      } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), p);
        // The wording is checked only when a native digest was given; for the host code the
        // exception type and path are enough.
        if (h) {
          EXPECT_NE(std::string(e.what()).find("cannot read"), std::string::npos) << e.what();
        }
      }
    }
  }
}

TEST(PackageHashing, FilesInByteOrderWithoutDsStore) {
  ScratchDir d;
  for (const char* rel : {"b", "B", "a-b", "a/b", "a", ".hidden", "z/.DS_Store", ".DS_Store", "a/c/d"}) {
    if (std::string(rel) == "a") continue;  // "a" is a folder here
    writeFile(d / rel, rel);
  }
  // An empty folder and a link to nothing leave no trace in the list, while a link to a file is
  // listed under its own name.
  fs::create_directories(d / "emptydir");
  fs::create_symlink(d / "nowhere", d / "dangling");
  fs::create_symlink(d / "b", d / "linked");
  std::vector<std::string> rels;
  for (const auto& f : ks::packageFiles(d.path().string())) rels.push_back(f.relative);
  // Order goes by byte value over the whole relative path: "." before "B" before "a", and "a-b"
  // before "a/b" because "-" (0x2D) is below "/" (0x2F).
  EXPECT_EQ(rels, (std::vector<std::string>{".hidden", "B", "a-b", "a/b", "a/c/d", "b", "linked"}));
}

TEST(PackageHashing, FolderDigestMatchesPythonAndIgnoresLocationAndDsStore) {
  ScratchDir one, two;
  for (const ScratchDir* d : {&one, &two}) {
    writeFile(*d / "model.onnx", "weights");
    writeFile(*d / "sub/x.npy", "");
  }
  // python3 -c "import hashlib;h=lambda b:hashlib.sha256(b).hexdigest();
  //   print(h(b'model.onnx\0'+h(b'weights').encode()+b'\n'+b'sub/x.npy\0'+h(b'').encode()+b'\n'))"
  const std::string want = "66c1d23c9929d2056700276debc777923f81bcc39c29536511ec40131c12d947";
  // Differs in two ways at once, folder and hashing side, and must still give one digest.
  EXPECT_EQ(ks::sha256Dir(one.path().string(), nullptr), ks::sha256Dir(two.path().string(), realHelpers()));
  std::string base = ks::sha256Dir(one.path().string(), nullptr);
  EXPECT_EQ(base, want);
  writeFile(one / "sub/.DS_Store", "junk");
  EXPECT_EQ(ks::sha256Dir(one.path().string(), nullptr), base);
  // The contents and their order stay the same and only a name changes, so this shows that names
  // are part of the digest.
  fs::rename(one / "sub/x.npy", one / "sub/y.npy");
  EXPECT_NE(ks::sha256Dir(one.path().string(), nullptr), base);
  ScratchDir empty;
  // A folder without files adds no lines, so its digest is that of empty input.
  EXPECT_EQ(ks::sha256Dir(empty.path().string(), nullptr),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // sha256Path goes by what lies at the path: a folder gets the folder digest, a file the plain
  // digest of its bytes.
  EXPECT_EQ(ks::sha256Path(two.path().string()), base);
  EXPECT_EQ(ks::sha256Path((two / "model.onnx").string()), kstest::sha256sum(two / "model.onnx"));
}

// A digest that cannot read the named files and hashes the rest on the host; safe on any thread.
ks::NativeFileDigest failingOn(std::set<std::string> unreadable) {
  // The returned function owns its set and only reads it, so calls running at the same time change
  // nothing they share.
  return [unreadable = std::move(unreadable)](const std::string& path) -> std::optional<std::string> {
    if (unreadable.count(path)) return std::nullopt;
    return ks::sha256File(path, nullptr);
  };
}

// More files than hashing threads: the digest is the one-by-one digest, and of two unreadable files
// the first in package order is the one raised.
TEST(PackageHashing, ManyFilesHashedTogetherGiveTheOneByOneDigestAndFirstError) {
  ScratchDir d, listing;
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    char rel[32];
    // i % 3 spreads the files over p00 to p02, and the sizes grow from 0 to 351000 bytes, so
    // creation order differs from package order.
    std::snprintf(rel, sizeof rel, "p%02d/f%02d.bin", i % 3, i);
    writeFile(d / rel, kstest::pattern(static_cast<size_t>(i) * 9000));
  }
  for (const auto& f : ks::packageFiles(d.path().string())) {
    // Builds the folder's digest text by hand: name, zero byte, digest, newline. The zero byte
    // needs the counted constructor, since a "\0" literal would be taken as an empty string.
    lines += f.relative + std::string(1, '\0') + kstest::sha256sum(f.full) + "\n";
  }
  writeFile(listing / "lines", lines);
  const std::string want = kstest::sha256sum(listing / "lines");
  EXPECT_EQ(ks::sha256Dir(d.path().string(), nullptr), want);
  EXPECT_EQ(ks::sha256Dir(d.path().string(), realHelpers()), want);

  // 30 % 3 is 0 and 4 % 3 is 1, so f30 lies in p00 and comes first in package order, although f04
  // has the lower number.
  const std::string first = (d / "p00/f30.bin").string(), later = (d / "p01/f04.bin").string();
  const ks::NativeFileDigest failing = failingOn({later, first});
  try {
    ks::sha256Dir(d.path().string(), &failing);
    ADD_FAILURE() << "hashed";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1().string(), first);
  }
}

TEST(PackageHashing, ALinkBackToAnAncestorIsNotFollowedForever) {
  ScratchDir d;
  writeFile(d / "sub/f", "x");
  // Following this link would give sub/loop/sub/f, then sub/loop/sub/loop/sub/f, and so on without
  // end.
  fs::create_directory_symlink(d.path(), d / "sub/loop");
  std::vector<std::string> rels;
  for (const auto& f : ks::packageFiles(d.path().string())) rels.push_back(f.relative);
  EXPECT_EQ(rels, (std::vector<std::string>{"sub/f"}));
}

// Every depth is walked, and a link is cut only where it leads back to a folder on its own way down:
// one to the root from two levels down, one to a grandparent from four; a link to a folder elsewhere
// is a folder like any other.
TEST(PackageHashing, NestedFoldersAreWalkedAtEveryDepthAndOnlyCyclesAreCut) {
  ScratchDir d;
  writeFile(d / "top", "t");
  writeFile(d / "a/b/c/d/deep", "x");
  writeFile(d / "m/n/o/file2", "y");
  fs::create_directory_symlink(d.path(), d / "a/b/home");
  fs::create_directory_symlink(d / "a/b", d / "a/b/c/d/loop");
  fs::create_directories(d / "z");
  // m/n is not above z on the way down, so this link is followed and file2 is listed twice, under
  // m/n/o and under z/see/o.
  fs::create_directory_symlink(d / "m/n", d / "z/see");
  std::vector<std::string> rels;
  for (const auto& f : ks::packageFiles(d.path().string())) rels.push_back(f.relative);
  EXPECT_EQ(rels, (std::vector<std::string>{"a/b/c/d/deep", "m/n/o/file2", "top", "z/see/o/file2"}));
}

}  // namespace
