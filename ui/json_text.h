// Tiny JSON text writing for the test dump (strings and numbers only; the host side has its own JSON).
#pragma once

#include <string>
#include <string_view>

namespace ksui {

std::string jsonString(std::string_view s);
std::string jsonNumber(double v);

}  // namespace ksui
