/*
 * Checks the .npz reader and writer against archives made by NumPy, against the writer's own
 * output and against bytes damaged on purpose. Expected arrays are computed from the formulas in
 * tensor_fixtures.h, so types, shapes and bytes are compared with values known in advance. readNpz
 * and writeNpz work on paths, while decodeNpz takes bytes already in memory, which lets a test
 * patch single header fields before decoding. That patching relies on the fixed field offsets of
 * ZIP headers. One test hands an archive to Python to confirm that NumPy reads what writeNpz
 * wrote.
 */
#include "core/tensor/npz.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/results/temp_dir.h"
#include "core/tensor/npy.h"
#include "core/tensor/tensor_fixtures.h"
#include "core/tensor/zip_archive.h"

namespace ks {
namespace {

using testing::fixtureArray;
using testing::npyFixture;
using testing::readBytes;
using testing::sameArray;
using test::TempDir;

namespace fs = std::filesystem;

// The arrays of savez.npz and savez_compressed.npz (make_npy_fixtures.py).
NDArrayMap savezArrays() {
  std::vector<std::uint16_t> e(24);
  for (std::uint16_t k = 0; k < 24; ++k) e[k] = k;
  return {
      {"a", fixtureArray(DType::float32, {2, 3})},
      {"b", fixtureArray(DType::int64, {3})},
      {"c", NDArray(DType::float16, {}, std::vector<std::uint16_t>{0x2E66})},
      {"d", fixtureArray(DType::bool_, {3})},
      {"e", NDArray(DType::uint16, {2, 3, 4}, std::move(e))},
  };
}

// The names are compared as ordered lists, so a map with the same arrays in another order fails.
// The ASSERT comes first so that at(name) is reached only for names both maps have; it leaves this
// helper, not the calling test.
void expectSameMap(const NDArrayMap& got, const NDArrayMap& want) {
  ASSERT_EQ(got.names(), want.names());
  for (const auto& [name, array] : want) EXPECT_TRUE(sameArray(got.at(name), array)) << name;
}

// An exception of another type is not caught here and fails the calling test. Input that decodes
// without error yields the placeholder, which contains none of the expected message fragments, so
// that case fails too.
std::string npzError(const std::vector<std::uint8_t>& bytes) {
  try {
    decodeNpz(bytes);
  } catch (const NpyFormatError& e) {
    return e.message();
  }
  return "<no NpyFormatError>";
}

// Offset of the n-th central directory entry of an archive.
std::size_t centralEntry(const std::vector<std::uint8_t>& zip, int n) {
  // The signature test stands before n-- in the && chain, so n counts down only on a match: with n
  // = 2 the first two matches are passed over and the third is returned. Writing the bound as i +
  // 4 <= size keeps an archive shorter than four bytes from wrapping around.
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2 && n-- == 0) return i;
  }
  return std::string::npos;
}

// ZIP fields are little-endian: 0x7FFFFFFF is written as FF FF FF 7F.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// The top byte is widened to 32 unsigned bits before its shift, because a byte of 0x80 or more
// shifted by 24 does not fit a signed int.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(NpzTest, ReadsNumpyArchivesStoredAndDeflated) {
  const auto stored = readNpz(npyFixture("savez.npz"));
  const auto deflated = readNpz(npyFixture("savez_compressed.npz"));
  expectSameMap(stored, savezArrays());
  expectSameMap(deflated, savezArrays());
  // The compressed fixture really holds deflated members.
  const auto bytes = readBytes(npyFixture("savez_compressed.npz"));
  const ZipReader zip(bytes);
  // Method 8 is deflate. Without this check a fixture rebuilt without compression would leave the
  // inflating path untested while the comparisons above still passed.
  for (const ZipMember& m : zip.members()) EXPECT_EQ(m.method, 8) << m.name;
}

TEST(NpzTest, MemberNames) {
  const auto arrays = readNpz(npyFixture("names.npz"));
  // The expected order is not alphabetical, so a reader that sorted its names would fail here. A
  // slash inside a member name stays part of the array name.
  EXPECT_EQ(arrays.names(), (std::vector<std::string>{"x", "y", "dir/z"}));
  EXPECT_TRUE(sameArray(arrays.at("y"), fixtureArray(DType::int16, {3})));
}

TEST(NpzTest, ReadsZip64Records) {
  const auto bytes = readBytes(npyFixture("zip64.npz"));
  const ZipReader zip(bytes);
  ASSERT_EQ(zip.members().size(), 2u);
  const auto arrays = decodeNpz(bytes);
  EXPECT_EQ(arrays.names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(sameArray(arrays.at("y"), fixtureArray(DType::int16, {3})));
}

TEST(NpzTest, LaterMemberReplacesEarlierInPlace) {
  TempDir dir;
  // Two members named "a.npy": the second one's array, at the first one's position.
  const fs::path path = dir.path() / "dup.npz";
  writeNpz(path, {{"a", fixtureArray(DType::int8, {1})}, {"b", fixtureArray(DType::int8, {2})},
                  {"c", fixtureArray(DType::int8, {3})}});
  auto bytes = readBytes(path);
  const std::size_t third = centralEntry(bytes, 2);
  // A central directory entry has 46 fixed bytes before its name, so this is the name's first
  // letter. The local header still says "c.npy"; decoding under the name "a" shows that the
  // central directory decides.
  bytes[third + 46] = 'a';  // central name "c.npy" -> "a.npy"
  const auto arrays = decodeNpz(bytes);
  EXPECT_EQ(arrays.names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(arrays.at("a").size(), 3u);
}

// The names carry a non-ASCII letter, and the extra arrays cover a shape without dimensions, a
// shape with no elements and a slice of a larger array, whose bytes must be those of the slice
// alone.
TEST(NpzTest, WriteThenReadEveryType) {
  TempDir dir;
  NDArrayMap arrays;
  for (DType d : DType::values()) arrays.set(std::string(d.name()) + "_é", fixtureArray(d, {2, 3}));
  arrays.set("scalar", fixtureArray(DType::float64, {}));
  arrays.set("empty", NDArray::zeros(DType::float32, {0, 4}));
  arrays.set("view", fixtureArray(DType::int32, {4, 2}).slice(1, 3));
  const fs::path path = dir.path() / "all.npz";
  writeNpz(path, arrays);
  // The writer goes through a temporary beside the target; after success only the target may
  // remain.
  EXPECT_FALSE(fs::exists(dir.path() / "all.npz.tmp"));
  expectSameMap(readNpz(path), arrays);
  const auto bytes = readBytes(path);
  ZipReader zip(bytes);
  ASSERT_EQ(zip.members().size(), arrays.size());
  // Method 0 means stored: the writer does not compress.
  for (const ZipMember& m : zip.members()) EXPECT_EQ(m.method, 0) << m.name;
  EXPECT_EQ(zip.members()[0].name, "float16_é.npy");
  // Each member is exactly encodeNpy of its array.
  EXPECT_EQ(zip.extract(zip.members()[1]), encodeNpy(arrays.at("float32_é")));
}

// Follows Python's printing of tuples: {3} gives "(3,)" with its trailing comma, {2, 3} gives "(2,
// 3)" and an empty shape gives "()".
std::string pythonShape(const NDArray::Shape& s) {
  if (s.size() == 1) return "(" + std::to_string(s[0]) + ",)";
  std::string out = "(";
  for (std::size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
  return out + ")";
}

// Two lower-case digits for each byte, high half first, as Python's bytes.hex() prints them: 0x2E
// becomes "2e".
std::string hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(NpzTest, NumpyReadsOurArchive) {
  TempDir dir;
  NDArrayMap arrays;
  for (DType d : DType::values()) arrays.set(std::string(d.name()), fixtureArray(d, {2, 3}));
  arrays.set("scalar", fixtureArray(DType::float16, {}));
  arrays.set("vector", fixtureArray(DType::uint64, {3}));
  const fs::path path = dir.path() / "ours.npz";
  writeNpz(path, arrays);

  // Prints one line for each array in archive order; the expected text below is built in the same
  // layout, so a change to either side needs the other changed as well.
  const std::string script =
      "import sys, numpy as np\n"
      "with np.load(sys.argv[1]) as z:\n"
      "    for k in z.files:\n"
      "        a = z[k]\n"
      "        print(k, a.dtype.str, a.shape, a.tobytes().hex())\n";
  const fs::path scriptPath = dir.path() / "read.py";
  std::ofstream(scriptPath) << script;
  const std::string command = "/usr/bin/python3 " + scriptPath.string() + " " + path.string();
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  // pclose waits for the interpreter and returns its status, so a script that raised an exception
  // is reported as such, before the output is compared.
  ASSERT_EQ(::pclose(p), 0) << output;

  std::string expected;
  for (const auto& [name, a] : arrays) {
    // NumPy marks one-byte types with "|", since byte order means nothing for them, and
    // little-endian types with "<". The kind letter and the item size follow: float16 gives "<f2",
    // int8 "|i1" and bool "|b1".
    std::string descr = (a.dtype().itemSize() == 1 ? "|" : "<");
    const std::string n(a.dtype().name());
    descr += n == "bool" ? "b" : n.substr(0, 1) == "f" ? "f" : n.substr(0, 1) == "i" ? "i" : "u";
    descr += std::to_string(a.dtype().itemSize());
    expected += name + " " + descr + " " + pythonShape(a.shape()) + " " + hex(a.bytes()) + "\n";
  }
  EXPECT_EQ(output, expected);
}

// Each damaged copy changes one thing, so that the message can be tied to one check. In a central
// directory entry the CRC-32 is at offset 16, the uncompressed size at 24 and the local header's
// offset at 42.
TEST(NpzTest, DamagedArchives) {
  const auto deflated = readBytes(npyFixture("savez_compressed.npz"));
  const auto stored = readBytes(npyFixture("savez.npz"));
  const std::size_t d0 = centralEntry(deflated, 0);
  const std::size_t s0 = centralEntry(stored, 0);
  ASSERT_NE(d0, std::string::npos);
  ASSERT_NE(s0, std::string::npos);

  auto longer = deflated;
  put32(longer, d0 + 24, get32(deflated, d0 + 24) + 1);
  auto shorter = deflated;
  put32(shorter, d0 + 24, get32(deflated, d0 + 24) - 1);
  auto huge = deflated;  // 4 GiB declared for a few hundred bytes: refused before any allocation
  // The value stays below 0xFFFFFFFF, which in ZIP means that the real size is in a Zip64 extra
  // field.
  put32(huge, d0 + 24, 0xFFFFFFF0u);
  auto crc = deflated;
  put32(crc, d0 + 16, get32(deflated, d0 + 16) ^ 1);
  auto storedSizes = stored;
  // A stored member's compressed and uncompressed sizes must agree; only the second is raised
  // here.
  put32(storedSizes, s0 + 24, get32(stored, s0 + 24) + 1);
  auto badDeflate = deflated;
  const std::size_t local = get32(deflated, d0 + 42);
  // The data follows the 30 fixed bytes of the local header, the name and the extra field, whose
  // two-byte lengths are at offsets 26 and 28.
  const std::size_t data = local + 30 + (deflated[local + 26] | (deflated[local + 27] << 8)) +
                           (deflated[local + 28] | (deflated[local + 29] << 8));
  // A deflate stream starts with a final-block bit and two type bits, taken from the low end of
  // the byte. 0xFF sets both type bits, which gives type 3.
  badDeflate[data] = 0xFF;  // a reserved block type
  auto badOffset = stored;
  put32(badOffset, s0 + 42, 0x7FFFFFFF);
  // The end record that a ZIP reader starts from is at the end of the file, so half an archive is
  // not recognised as one.
  const std::vector<std::uint8_t> truncated(stored.begin(), stored.begin() + stored.size() / 2);

  struct Case {
    const char* what;
    // A reference, so the vectors built above must live as long as the table.
    const std::vector<std::uint8_t>& bytes;
    std::string contains;
  };
  const std::vector<std::uint8_t> notZip = {'h', 'e', 'l', 'l', 'o'};
  const std::vector<std::uint8_t> empty;
  const Case cases[] = {
      {"declared size too large", longer, "a.npy does not inflate to its declared"},
      {"declared size too small", shorter, "a.npy does not inflate to its declared"},
      {"absurd declared size", huge, "bytes, more than the archive's 981 bytes can inflate to"},
      {"crc", crc, "a.npy fails its CRC-32 check"},
      {"stored sizes differ", storedSizes, "stored member a.npy has two different sizes"},
      {"bad deflate data", badDeflate, "a.npy is damaged"},
      {"offset outside", badOffset, "damaged local header of member a.npy"},
      {"truncated", truncated, "not a ZIP archive"},
      {"not a zip", notZip, "not a ZIP archive"},
      {"empty", empty, "not a ZIP archive"},
  };
  for (const Case& c : cases) {
    const std::string message = npzError(c.bytes);
    EXPECT_NE(message.find(c.contains), std::string::npos) << c.what << ": " << message;
  }
}

TEST(NpzTest, ReadFaultsNameTheFileAndMember) {
  TempDir dir;
  const fs::path path = dir.path() / "bad.npz";
  writeNpz(path, {{"a", fixtureArray(DType::int8, {2})}});
  auto bytes = readBytes(path);
  const ZipMember m = ZipReader(bytes).members()[0];
  // No extra field is added in here, so this offset holds only while writeNpz writes none.
  const std::size_t at = m.localHeaderOffset + 30 + m.name.size();
  bytes[at + 1] = 'X';  // the member's .npy magic
  // With both copies of the checksum brought up to date, the archive layer accepts the member and
  // the fault is found by the .npy parser, which is the message wanted here.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, bytes.data() + at, m.compressedSize));
  put32(bytes, m.localHeaderOffset + 14, crc);
  put32(bytes, centralEntry(bytes, 0) + 16, crc);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  try {
    readNpz(path);
    FAIL();
  } catch (const NpyFormatError& e) {
    // The message is built from outside in: the path, then the member, then the fault.
    EXPECT_EQ(e.message(), path.string() + ": a.npy: not an .npy file");
  }
  EXPECT_THROW(readNpz(dir.path() / "missing.npz"), fs::filesystem_error);
}

TEST(NpzTest, FailedWriteLeavesTargetUntouched) {
  TempDir dir;
  const fs::path path = dir.path() / "keep.npz";
  writeNpz(path, {{"a", fixtureArray(DType::int8, {2})}});
  const auto before = readBytes(path);
  EXPECT_THROW(writeNpz(dir.path() / "no_such_dir" / "x.npz", {{"a", fixtureArray(DType::int8, {2})}}),
               fs::filesystem_error);
  // A folder occupies the temporary's name, so the write fails before it can replace the target.
  fs::create_directory(dir.path() / "keep.npz.tmp");  // the temporary cannot be created
  EXPECT_THROW(writeNpz(path, {{"b", fixtureArray(DType::int8, {3})}}), fs::filesystem_error);
  EXPECT_EQ(readBytes(path), before);
}

// Every truncation and many single-byte corruptions of NumPy's archives: each read either succeeds or is an
// NpyFormatError, never a crash or a stray read (this runs under AddressSanitizer).
TEST(NpzTest, CorruptedArchivesFailCleanly) {
  for (const char* name : {"savez.npz", "savez_compressed.npz", "names.npz"}) {
    const auto original = readBytes(npyFixture(name));
    // An exception of another type is recorded without ending the test, so one run lists every
    // failing position.
    auto attempt = [&](const std::vector<std::uint8_t>& bytes, const std::string& what) {
      try {
        decodeNpz(bytes);
      } catch (const NpyFormatError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << " " << what << ": " << e.what();
      }
    };
    // Starts with zero bytes and stops one short of the whole archive.
    for (std::size_t n = 0; n < original.size(); ++n) {
      attempt(std::vector<std::uint8_t>(original.begin(), original.begin() + n), "cut at " + std::to_string(n));
    }
    for (std::size_t i = 0; i < original.size(); ++i) {
      // Flips the lowest bit, the highest bit and then all eight, each time on a fresh copy, so
      // that damage never adds up.
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        auto bytes = original;
        bytes[i] ^= flip;
        attempt(bytes, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      }
    }
  }
}

// Archives made by tests/fixtures/make_zip_bombs.py: a 10 KB file whose directory points 32 entries at
// one deflated 8 MiB member, and a tiny one that declares 4 GiB. Both are refused before inflating.
TEST(NpzTest, ArchivesThatPromiseMoreThanTheyHoldAreRefused) {
  const fs::path dir = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "zip";
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"overlap.npz", "members a00.npy and a01.npy overlap"},
      {"declared.npz", "members declare 4294967294 bytes, more than the archive's 179 bytes can inflate to"},
  };
  for (const auto& c : cases) {
    try {
      readNpz(dir / c.file);
      ADD_FAILURE() << c.file << " was read";
    } catch (const NpyFormatError& e) {
      // The whole message is compared, with the path that readNpz puts in front; 4294967294 is
      // 2^32 - 2.
      EXPECT_EQ(e.message(), (dir / c.file).string() + ": " + c.message);
    }
  }
}

}  // namespace
}  // namespace ks
