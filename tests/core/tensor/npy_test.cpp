/*
 * Checks the .npy encoder and decoder against files written by np.save and against headers built
 * by hand. The fixture tests compare in both directions: encoded bytes must equal the file, and
 * the decoded file must equal the array. Hand-made files then vary one thing at a time, such as
 * version, header text, shape or length, to pin down what is accepted and the exact message for
 * what is not. The last test cuts and corrupts real files to show that bad input ends in the
 * format's own error type.
 */
#include "core/tensor/npy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tensor/tensor_fixtures.h"

namespace ks {
namespace {

using testing::fixtureArray;
using testing::npyFixture;
using testing::readBytes;
using testing::sameArray;

// Each label is the shape part of a fixture file name, so label and shape must stay in step with
// the files on disk.
const std::pair<const char*, NDArray::Shape> kShapes[] = {{"scalar", {}}, {"3", {3}}, {"2x3", {2, 3}}};

// A .npy file of the given major version around a header text (no padding added) and element bytes.
std::vector<std::uint8_t> makeNpy(int major, const std::string& header, std::vector<std::uint8_t> data = {}) {
  // The magic takes six bytes, then come the major version and a minor version of 0.
  std::vector<std::uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(major), 0};
  const std::size_t n = header.size();
  // The header length is little-endian: two bytes in version 1, four otherwise. Nothing here
  // checks that it fits, so a version 1 header must stay below 65536 bytes.
  out.push_back(n & 0xFF);
  out.push_back((n >> 8) & 0xFF);
  if (major != 1) {
    out.push_back((n >> 16) & 0xFF);
    out.push_back((n >> 24) & 0xFF);
  }
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The arguments are pasted in as raw text, which lets tests pass malformed types and shapes.
std::string header(const std::string& descr, const std::string& shape, const std::string& fortran = "False") {
  return "{'descr': '" + descr + "', 'fortran_order': " + fortran + ", 'shape': " + shape + ", }\n";
}

// Only NpyFormatError is caught. Another exception type escapes and fails the calling test, and a
// successful decode returns the fallback text, which matches no expected message.
std::string npyError(const std::vector<std::uint8_t>& bytes) {
  try {
    decodeNpy(bytes);
  } catch (const NpyFormatError& e) {
    return e.message();
  }
  return "<no NpyFormatError>";
}

// Fixtures: /usr/bin/python3 tests/fixtures/make_npy_fixtures.py (np.save of each dtype and shape).
TEST(NpyTest, EncodeIsByteIdenticalToNpSave) {
  for (DType d : DType::values()) {
    for (const auto& [label, shape] : kShapes) {
      const std::string name = "save_" + std::string(d.name()) + "_" + label + ".npy";
      EXPECT_EQ(encodeNpy(fixtureArray(d, shape)), readBytes(npyFixture(name))) << name;
    }
  }
}

TEST(NpyTest, DecodesNpSaveFiles) {
  for (DType d : DType::values()) {
    for (const auto& [label, shape] : kShapes) {
      const std::string name = "save_" + std::string(d.name()) + "_" + label + ".npy";
      const NDArray a = decodeNpy(readBytes(npyFixture(name)));
      EXPECT_TRUE(sameArray(a, fixtureArray(d, shape))) << name << " read as " << a.toString();
    }
  }
}

TEST(NpyTest, ReadsHeaderVersions1To3) {
  const NDArray expected = fixtureArray(DType::float32, {2, 3});
  for (int major = 1; major <= 3; ++major) {
    const auto bytes = readBytes(npyFixture("version_" + std::to_string(major) + ".npy"));
    // Confirms that the fixture really has the version in its name; otherwise the loop could read
    // one format three times.
    ASSERT_EQ(bytes[6], major);
    EXPECT_TRUE(sameArray(decodeNpy(bytes), expected)) << "version " << major;
  }
}

TEST(NpyTest, HeaderLayout) {
  const auto bytes = encodeNpy(NDArray::zeros(DType::float32, {3}));
  // Ten bytes come before the header text: six of magic, two of version and two of length. 10 +
  // 118 = 128, a multiple of 64, and three 4-byte floats follow.
  EXPECT_EQ(bytes[8] | (bytes[9] << 8), 118);
  EXPECT_EQ(bytes.size(), 128u + 12);
  EXPECT_EQ(bytes[127], '\n');
  // The dictionary text fills bytes 10 to 66; what lies between it and the newline at 127 is
  // padding.
  const std::string text(bytes.begin() + 10, bytes.begin() + 67);
  EXPECT_EQ(text, "{'descr': '<f4', 'fortran_order': False, 'shape': (3,), }");
  const auto scalar = encodeNpy(NDArray::zeros(DType::float64, {}));
  EXPECT_NE(std::string(scalar.begin(), scalar.end()).find("'shape': (), }"), std::string::npos);
  const auto flags = encodeNpy(NDArray::zeros(DType::bool_, {5}));
  // One-byte types have no byte order, which the '|' mark expresses.
  EXPECT_NE(std::string(flags.begin(), flags.end()).find("'descr': '|b1'"), std::string::npos);
  EXPECT_EQ(flags.size(), 128u + 5);
  // Every header, however long its shape, ends on a 64-byte boundary.
  for (int ndim = 0; ndim < 40; ++ndim) {
    // This shape is ndim axes of length 1, so the header text grows while the array keeps a single
    // element.
    const auto b = npyHeader(NDArray::zeros(DType::int8, NDArray::Shape(ndim, 1)));
    EXPECT_EQ(b.size() % 64, 0u) << ndim;
    EXPECT_EQ(b.back(), '\n');
  }
}

TEST(NpyTest, HeaderBeyondSixteenBitsFallsBackToVersion2) {
  // As np.save does: a shape text too long for the 2-byte length field goes out as version 2.0.
  const NDArray many = NDArray::zeros(DType::uint8, NDArray::Shape(30000, 1));
  // 30000 axes at three characters each ("1, ") make about 90000 characters, above the 65535 that
  // two bytes can hold.
  const auto bytes = encodeNpy(many);
  EXPECT_EQ(bytes[6], 2);
  // The single uint8 element is the one byte after the header, so it is subtracted before the
  // alignment check.
  EXPECT_EQ((bytes.size() - 1) % 64, 0u);
  EXPECT_TRUE(sameArray(decodeNpy(bytes), many));
}

TEST(NpyTest, RoundTripsEveryType) {
  for (DType d : DType::values()) {
    NDArray a = fixtureArray(d, {2, 3});
    const NDArray back = decodeNpy(encodeNpy(a));
    EXPECT_TRUE(sameArray(a, back)) << d.name();
  }
  // NaN payloads and signed zeros pass through float16 unchanged.
  NDArray h(DType::float16, {4}, std::vector<std::uint16_t>{0x7E01, 0xFC01, 0x8000, 0x0001});
  EXPECT_TRUE(sameArray(decodeNpy(encodeNpy(h)), h));
  // A view writes only its own rows.
  NDArray rows = fixtureArray(DType::int32, {4, 2}).slice(1, 3);
  // The decoded array has its own storage of two rows; comparing with a copy of the view shows
  // that the view's offset was honoured.
  EXPECT_TRUE(sameArray(decodeNpy(encodeNpy(rows)), rows.copy()));
}

TEST(NpyTest, HeaderForms) {
  // Twelve zero bytes cover the largest case, such as three 4-byte or twelve 1-byte elements, so
  // one buffer serves every row.
  const std::vector<std::uint8_t> twelve(12, 0);
  struct Case {
    std::string header;
    DType dtype;
    NDArray::Shape shape;
  };
  // The rows vary the byte-order mark, key order, spacing and extra keys. A '>' is accepted for u1
  // and i1 because a single byte reads the same either way; for f4 it is a fault, as the Faults
  // test shows.
  const Case cases[] = {
      {header("<f4", "(3,)"), DType::float32, {3}},
      {header("=f4", "(3,)"), DType::float32, {3}},
      {header("|f4", "(3,)"), DType::float32, {3}},
      {header("f4", "(3,)"), DType::float32, {3}},
      {header("<f4", "()"), DType::float32, {}},
      {header("<i2", "(2, 3)"), DType::int16, {2, 3}},
      {header(">u1", "(12,)"), DType::uint8, {12}},
      {header(">i1", "(12,)"), DType::int8, {12}},
      {header("|b1", "(3, 0)"), DType::bool_, {3, 0}},
      {"{'shape': (1, 3), 'fortran_order': False, 'descr': '<f4'}", DType::float32, {1, 3}},
      {"{'descr':'<u4','fortran_order':False,'shape':( 3 , )}", DType::uint32, {3}},
      {"{'note': 'x', 'descr'  :  '<f8', 'fortran_order' : False, 'shape' : (1,)}", DType::float64, {1}},
  };
  for (const Case& c : cases) {
    for (int major = 1; major <= 3; ++major) {
      const NDArray a = decodeNpy(makeNpy(major, c.header, twelve));  // extra bytes after the elements are ignored
      EXPECT_EQ(a.dtype(), c.dtype) << c.header;
      EXPECT_EQ(a.shape(), c.shape) << c.header;
    }
  }
}

TEST(NpyTest, HeaderTextEncodings) {
  const std::vector<std::uint8_t> four(4, 0);
  // Version 3: UTF-8; versions 1 and 2: Latin-1 (so any byte is a character).
  EXPECT_EQ(decodeNpy(makeNpy(3, "{'n\xC3\xA9': 1, " + header("<f4", "(1,)").substr(1), four)).size(), 1u);
  // substr(1) drops the opening brace so that an extra key can be put in front of the usual ones.
  // The lone byte E9 is a full character in Latin-1, but in UTF-8 it starts a longer sequence,
  // which the quote after it breaks off.
  EXPECT_EQ(decodeNpy(makeNpy(1, "{'n\xE9': 1, " + header("<f4", "(1,)").substr(1), four)).size(), 1u);
  EXPECT_EQ(npyError(makeNpy(3, "{'n\xE9': 1, " + header("<f4", "(1,)").substr(1), four)), "header is not valid UTF-8");
  // The fault text shows a Latin-1 header as UTF-8.
  EXPECT_EQ(npyError(makeNpy(2, "{'descr': '\xE9'}")), "bad header: {'descr': '\xC3\xA9'}");
}

// Messages are compared in full, so rewording one in the decoder means changing this table too.
// Some rows contain two faults and thereby fix the order of checks: the bad shape (3.5,) is
// reported ahead of the unsupported type <U10.
TEST(NpyTest, Faults) {
  const std::string f4 = header("<f4", "(3,)");
  std::vector<std::uint8_t> badSixth = makeNpy(1, f4, std::vector<std::uint8_t>(12));
  badSixth[5] = 'X';
  // The cuts in the table depend on the prefix sizes, 10 bytes for version 1 and 12 for version 2.
  // Keeping 9 or 11 bytes therefore ends inside the length field.
  std::vector<std::uint8_t> v1 = makeNpy(1, f4, std::vector<std::uint8_t>(12));
  std::vector<std::uint8_t> v2 = makeNpy(2, f4, std::vector<std::uint8_t>(12));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // The size rows separate three limits. 2^32 * 2^32 = 2^64 overflows the element count; 2^62
  // elements can be counted, but at 8 bytes each they need 2^65 bytes; 10^12 doubles need 8 *
  // 10^12 bytes, which fits in 64 bits, so the fault is only that the data is missing.
  const Case cases[] = {
      {"empty", {}, "not an .npy file"},
      {"five bytes", {0x93, 'N', 'U', 'M', 'P'}, "not an .npy file"},
      {"wrong sixth byte", badSixth, "not an .npy file"},
      {"magic only", {0x93, 'N', 'U', 'M', 'P', 'Y'}, "truncated header"},
      {"version 4", makeNpy(4, f4), "unsupported .npy version 4"},
      {"version 0", makeNpy(0, f4), "unsupported .npy version 0"},
      {"ends in the length field", std::vector<std::uint8_t>(v1.begin(), v1.begin() + 9), "truncated header"},
      {"v2 ends in the length field", std::vector<std::uint8_t>(v2.begin(), v2.begin() + 11),
       "truncated header"},
      {"ends in the header", std::vector<std::uint8_t>(v1.begin(), v1.begin() + 40), "truncated header"},
      {"no shape", makeNpy(1, "{'descr': '<f4', 'fortran_order': False}"),
       "bad header: {'descr': '<f4', 'fortran_order': False}"},
      {"double-quoted keys", makeNpy(1, "{\"descr\": \"<f4\", \"fortran_order\": False, \"shape\": (1,)}"),
       "bad header: {\"descr\": \"<f4\", \"fortran_order\": False, \"shape\": (1,)}"},
      {"fortran order", makeNpy(1, header("<f4", "(3,)", "True"), std::vector<std::uint8_t>(12)),
       "Fortran-order arrays are not supported"},
      {"big-endian", makeNpy(1, header(">f4", "(3,)"), std::vector<std::uint8_t>(12)),
       "big-endian dtype >f4 is not supported"},
      {"unicode strings", makeNpy(1, header("<U10", "(3,)")), "unsupported dtype <U10"},
      {"object", makeNpy(1, header("|O", "(3,)")), "unsupported dtype |O"},
      {"one byte short", makeNpy(1, f4, std::vector<std::uint8_t>(11)), "truncated data"},
      {"bad shape piece", makeNpy(1, header("<f4", "(3, x)")), "bad shape (3, x)"},
      {"shape piece before descr", makeNpy(1, header("<U10", "(3.5,)")), "bad shape (3.5,)"},
      {"negative dimension", makeNpy(1, header("<f4", "(-1, 3)")), "negative dimension in shape (-1, 3)"},
      {"dimension beyond 64 bits", makeNpy(1, header("<f4", "(99999999999999999999,)")),
       "bad shape (99999999999999999999,)"},
      {"count overflows", makeNpy(1, header("<f4", "(4294967296, 4294967296)")),
       "shape (4294967296, 4294967296) is too large"},
      {"bytes overflow", makeNpy(1, header("<f8", "(4611686018427387904,)")),
       "shape (4611686018427387904,) is too large"},
      {"huge but countable", makeNpy(1, header("<f8", "(1000000000000,)")), "truncated data"},
  };
  for (const Case& c : cases) EXPECT_EQ(npyError(c.bytes), c.message) << c.what;
  // A v2 header length of 4 GiB with a tiny file is a truncation, not an allocation.
  std::vector<std::uint8_t> huge = makeNpy(2, f4);
  // Bytes 8 to 11 are version 2's length field.
  huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
  EXPECT_EQ(npyError(huge), "truncated header");
}

TEST(NpyTest, ErrorTextForm) {
  try {
    decodeNpy(std::vector<std::uint8_t>{1, 2, 3});
    // Reached only if nothing was thrown, in which case the check in the handler would be skipped
    // silently.
    FAIL();
  } catch (const NpyFormatError& e) {
    // toString puts the type name in front, while message() in the other tests returns the bare
    // text.
    EXPECT_EQ(e.toString(), "NpyFormatError: not an .npy file");
  }
}

// Every truncation is an NpyFormatError; corrupted bytes either read or fail with one, never crash (ASan).
TEST(NpyTest, CorruptedFilesFailCleanly) {
  for (const char* name : {"version_1.npy", "version_2.npy", "version_3.npy", "save_float64_2x3.npy"}) {
    const auto original = readBytes(npyFixture(name));
    // Stops short of the full size, since the complete file must decode.
    for (std::size_t n = 0; n < original.size(); ++n) {
      const std::vector<std::uint8_t> cut(original.begin(), original.begin() + n);
      EXPECT_THROW(decodeNpy(cut), NpyFormatError) << name << " cut at " << n;
    }
    for (std::size_t i = 0; i < original.size(); ++i) {
      // Steps of 7 try 37 values per position, from 0 to 252, which keeps the number of decodes
      // manageable.
      for (int value = 0; value < 256; value += 7) {
        auto bytes = original;
        bytes[i] = static_cast<std::uint8_t>(value);
        // A successful read is accepted, because a changed element byte still gives a valid file.
        // Handlers are tried in order, so the expected error type has to come before the general
        // one that reports a failure.
        try {
          decodeNpy(bytes);
        } catch (const NpyFormatError&) {
        } catch (const std::exception& e) {
          ADD_FAILURE() << name << " byte " << i << " = " << value << ": " << e.what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace ks
