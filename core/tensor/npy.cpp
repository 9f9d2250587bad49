/*
 * Reads and writes the .npy format. Decoding checks the magic and version, reads the header
 * length, pulls three entries out of the header text by search rather than by parsing Python, and
 * then copies exactly the bytes that shape and dtype call for. Encoding builds the header text,
 * pads it and appends the array's bytes. Both directions share one table of type codes, and
 * lengths are compared with the input before they are used, so malformed input ends in
 * NpyFormatError.
 */
#include "core/tensor/npy.h"

#include <cstring>
#include <string_view>

namespace ks {
namespace {

constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
// np.save leaves room for the first axis to grow to this many digits in place.
constexpr std::size_t kGrowthAxisMaxDigits = 21;
constexpr std::size_t kAlign = 64;

// code is the form looked up when reading, without its byte-order mark; written is the full form
// for output, where | marks single bytes that have no byte order.
struct Code {
  std::string_view code;
  DType dtype;
  std::string_view written;
};

constexpr Code kCodes[] = {
    {"f2", DType::float16, "<f2"}, {"f4", DType::float32, "<f4"}, {"f8", DType::float64, "<f8"},
    {"i1", DType::int8, "|i1"},    {"i2", DType::int16, "<i2"},   {"i4", DType::int32, "<i4"},
    {"i8", DType::int64, "<i8"},   {"u1", DType::uint8, "|u1"},   {"u2", DType::uint16, "<u2"},
    {"u4", DType::uint32, "<u4"},  {"u8", DType::uint64, "<u8"},  {"b1", DType::bool_, "|b1"},
};

std::string_view writtenCode(DType d) {
  for (const Code& c : kCodes) {
    if (c.dtype == d) return c.written;
  }
  return {};
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string latin1ToUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // A byte from 0x80 up is its own code point and takes two UTF-8 bytes: 0xE9 becomes 0xC3
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// The first match of  '<key>'\s*:\s*<open>([^<close>]*)<close>  anywhere in the text, like a regex search.
bool findQuoted(std::string_view text, std::string_view key, char open, char close, std::string& value) {
  const std::string quotedKey = "'" + std::string(key) + "'";
  // A key not followed by the expected value is no failure yet; the search resumes one character
  // later, as the same text may occur earlier inside another value.
  for (std::size_t at = text.find(quotedKey); at != std::string_view::npos; at = text.find(quotedKey, at + 1)) {
    std::size_t i = skipSpace(text, at + quotedKey.size());
    if (i >= text.size() || text[i] != ':') continue;
    i = skipSpace(text, i + 1);
    if (i >= text.size() || text[i] != open) continue;
    const std::size_t end = text.find(close, i + 1);
    if (end == std::string_view::npos) continue;
    value.assign(text.substr(i + 1, end - i - 1));
    return true;
  }
  return false;
}

// '<key>'\s*:\s*(True|False)
bool findBool(std::string_view text, std::string_view key, bool& value) {
  const std::string quotedKey = "'" + std::string(key) + "'";
  for (std::size_t at = text.find(quotedKey); at != std::string_view::npos; at = text.find(quotedKey, at + 1)) {
    std::size_t i = skipSpace(text, at + quotedKey.size());
    if (i >= text.size() || text[i] != ':') continue;
    i = skipSpace(text, i + 1);
    if (text.substr(i, 4) == "True") {
      value = true;
      return true;
    }
    if (text.substr(i, 5) == "False") {
      value = false;
      return true;
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Blank pieces are skipped, so "3," gives [3] and an empty text gives the 0-d shape []. Returned
// dimensions are never negative, which decodeNpy needs for its unsigned casts.
NDArray::Shape parseShape(const std::string& text) {
  NDArray::Shape shape;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      std::size_t i = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
      const bool negative = piece[0] == '-';
      if (i == piece.size()) throw NpyFormatError("bad shape (" + text + ")");
      std::int64_t value = 0;
      for (; i < piece.size(); ++i) {
        const char c = piece[i];
        // The digit test comes first, so c - '0' is 0 to 9; a value past int64 is an error instead
        // of wrapping.
        if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, c - '0', &value)) {
          throw NpyFormatError("bad shape (" + text + ")");
        }
      }
      if (negative && value != 0) throw NpyFormatError("negative dimension in shape (" + text + ")");
      shape.push_back(value);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return shape;
}

// The caller must have checked that at + n bytes exist, and n may be at most 4. Bytes 0x76 0x00
// give 118.
std::uint32_t readLe(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v |= static_cast<std::uint32_t>(b[at + k]) << (8 * k);
  return v;
}

}  // namespace

DType dtypeFromDescr(const std::string& descr) {
  // Byte order means nothing for one-byte elements, so >u1 and >i1 pass; wider big-endian elements
  // would need their bytes swapped, which the decoder does not do.
  if (descr.size() > 2 && descr[0] == '>' && descr.substr(1) != "u1" && descr.substr(1) != "i1") {
    throw NpyFormatError("big-endian dtype " + descr + " is not supported");
  }
  std::string_view code = descr;
  if (!code.empty() && (code[0] == '<' || code[0] == '|' || code[0] == '=' || code[0] == '>')) {
    code.remove_prefix(1);
  }
  for (const Code& c : kCodes) {
    if (c.code == code) return c.dtype;
  }
  throw NpyFormatError("unsupported dtype " + descr);
}

NDArray decodeNpy(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6 || std::memcmp(bytes.data(), kMagic, 6) != 0) throw NpyFormatError("not an .npy file");
  if (bytes.size() < 7) throw NpyFormatError("truncated header");
  const int major = bytes[6];
  if (major < 1 || major > 3) throw NpyFormatError("unsupported .npy version " + std::to_string(major));
  const std::size_t lengthSize = major == 1 ? 2 : 4;
  // Six magic bytes and two version bytes come before the length field, so the text starts at 10
  // or 12.
  const std::size_t headerStart = 8 + lengthSize;
  if (bytes.size() < headerStart) throw NpyFormatError("truncated header");
  const std::size_t headerLength = readLe(bytes, 8, lengthSize);
  // Subtracting from the size, which the check above keeps from going below zero, avoids an
  // addition that could overflow.
  if (headerLength > bytes.size() - headerStart) throw NpyFormatError("truncated header");
  const auto rawHeader = bytes.subspan(headerStart, headerLength);

  std::string header;
  // Version 3 headers are UTF-8; earlier ones are taken as Latin-1 and converted, so header is
  // valid UTF-8 either way when it goes into an error message.
  if (major == 3) {
    if (!validUtf8(rawHeader)) throw NpyFormatError("header is not valid UTF-8");
    header.assign(reinterpret_cast<const char*>(rawHeader.data()), rawHeader.size());
  } else {
    header = latin1ToUtf8(rawHeader);
  }

  std::string descr;
  std::string shapeText;
  bool fortranOrder = false;
  if (!findQuoted(header, "descr", '\'', '\'', descr) || !findBool(header, "fortran_order", fortranOrder) ||
      !findQuoted(header, "shape", '(', ')', shapeText)) {
    throw NpyFormatError("bad header: " + header);
  }
  if (fortranOrder) throw NpyFormatError("Fortran-order arrays are not supported");
  NDArray::Shape shape = parseShape(shapeText);
  const DType dtype = dtypeFromDescr(descr);

  // Shape (2, 3) with <f4 needs 6·4 = 24 bytes. Comparing this with the input before copying keeps
  // an oversized shape from causing a huge allocation; bytes after the data are ignored.
  std::uint64_t count = 1;
  for (std::int64_t d : shape) {
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(d), &count)) {
      throw NpyFormatError("shape (" + shapeText + ") is too large");
    }
  }
  std::uint64_t need;
  if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(dtype.itemSize()), &need)) {
    throw NpyFormatError("shape (" + shapeText + ") is too large");
  }
  const std::size_t dataStart = headerStart + headerLength;
  if (need > bytes.size() - dataStart) throw NpyFormatError("truncated data");

  const auto data = bytes.subspan(dataStart, static_cast<std::size_t>(need));
  return NDArray::fromBytes(dtype, std::move(shape), std::vector<std::uint8_t>(data.begin(), data.end()));
}

std::vector<std::uint8_t> npyHeader(const NDArray& array) {
  const auto& shape = array.shape();
  std::string shapeText;
  // Python writes a one-element tuple with a trailing comma, (3,); a 0-d array comes out as ().
  if (shape.size() == 1) {
    shapeText = "(" + std::to_string(shape[0]) + ",)";
  } else {
    shapeText = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (i) shapeText += ", ";
      shapeText += std::to_string(shape[i]);
    }
    shapeText += ")";
  }
  std::string header = "{'descr': '" + std::string(writtenCode(array.dtype())) +
                       "', 'fortran_order': False, 'shape': " + shapeText + ", }";
  if (!shape.empty()) {
    const std::size_t digits = std::to_string(shape[0]).size();
    if (digits < kGrowthAxisMaxDigits) header.append(kGrowthAxisMaxDigits - digits, ' ');
  }
  // Like np.save: at least one blank before the newline, the total a multiple of 64; version 2.0 only
  // when the header outgrows the 16-bit length field.
  int major = 1;
  std::size_t prefix = 10;
  std::size_t total = header.size() + 1;
  // For float32 (3,) the text with its growth blanks is 77 characters, total is 78, and 78 + 64 -
  // 88 % 64 = 118, making 10 + 118 = 128. An already aligned header gets a full 64 blanks, never
  // none.
  std::size_t padded = total + kAlign - (prefix + total) % kAlign;
  if (padded > 0xFFFF) {
    major = 2;
    prefix = 12;
    // The longer length field shifts the text by two bytes, so the padding is worked out again.
    padded = total + kAlign - (prefix + total) % kAlign;
  }
  header.append(padded - total, ' ');
  header.push_back('\n');

  std::vector<std::uint8_t> out(kMagic, kMagic + 6);
  out.push_back(static_cast<std::uint8_t>(major));
  out.push_back(0);
  for (std::size_t k = 0; k < prefix - 8; ++k) out.push_back(static_cast<std::uint8_t>(padded >> (8 * k)));
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

std::vector<std::uint8_t> encodeNpy(const NDArray& array) {
  std::vector<std::uint8_t> out = npyHeader(array);
  const auto data = array.bytes();
  // A view's elements are contiguous and row-major, so its bytes go out as they are, and a slice
  // writes just its own rows.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace ks
