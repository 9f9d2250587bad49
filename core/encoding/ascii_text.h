#pragma once
// Small ASCII text helpers: case, white space at the ends, splitting on one character.
// ASCII only, on purpose: locale-dependent ctype calls would change records on other machines.
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// The white space Python's str.strip() removes among ASCII characters.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

std::string upper(std::string s);
std::string lower(std::string s);
// The text without ASCII white space at either end; the view points into `s`.
std::string_view trimView(std::string_view s);
std::string trim(std::string_view s);
// Every piece between separators, empty ones included: "a,,b" -> {"a", "", "b"}, "" -> {""}.
std::vector<std::string> split(std::string_view text, char sep);
// The parts with the separator between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace ks
