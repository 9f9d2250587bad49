// Document texts made safe to print on a terminal: a saved record or a submission is anyone's file,
// and its strings must not move the cursor, recolour or retitle the terminal, or reorder what it shows.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"

namespace ks {

// C0 and C1 controls and DEL as "\xNN" ("\t", "\n", "\r" for those three), bidirectional embeddings,
// overrides and isolates as "\uNNNN", malformed UTF-8 as U+FFFD; everything else unchanged.
std::string terminalText(std::string_view text);

// The document with terminalText applied to every string and every key, for printing only.
Json terminalDocument(const Json& document);

}  // namespace ks
