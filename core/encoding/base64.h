// Standard Base64 with padding, and its strict inverse: the one codec of the install key file and
// the signature block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

std::string base64Encode(std::string_view bytes);
std::string base64Encode(const uint8_t* data, size_t n);
// Nothing for any text that is not canonical Base64: other characters, a length that is not a
// multiple of 4, padding anywhere but the end, or stray bits under the padding.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ks
