// SHA-256 of bytes held in memory (files are hashed by file_hashing.h).
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace ks
