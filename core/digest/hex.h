// Bytes as lower-case hex, two digits a byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks {

std::string hexOf(const unsigned char* bytes, size_t n);
std::string hexOf(std::string_view bytes);

}  // namespace ks
