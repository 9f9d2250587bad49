// The worker line: U+001E, "KSM", a blank, then one compact JSON object whose first key is "type".
// Parent and worker both read and write messages through these two functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace ks {

inline constexpr std::string_view kWorkerLinePrefix{"\x1eKSM ", 5};

// The line for a message, without its line end. The message goes through clean() first: keys that
// begin with "_" never travel and non-finite numbers travel as null. The line is always UTF-8: lone
// surrogates go as \u escapes, and a text that is not UTF-8 throws JsonEncodeError.
std::string encodeWorkerLine(const Json& message);

// The message on a line, or nothing when the line lacks the prefix, is not strict UTF-8, or does not
// carry one JSON object after the prefix. For a line with the prefix whose bytes are not UTF-8 (a
// message that was meant but cannot be read), `fault` (when given) is set to where it fails.
std::optional<JsonObject> decodeWorkerLine(std::string_view line, std::string* fault = nullptr);

// The message's "type" when it is a text.
std::optional<std::string> messageType(const JsonObject& message);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isStrictUtf8(std::string_view bytes);
// The length of the longest well-formed prefix; equal to the size when all of it is well-formed.
size_t strictUtf8Prefix(std::string_view bytes);

}  // namespace ks
