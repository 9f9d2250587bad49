// The journal of a replacement of the program's folder (update_replacement.json): what it changes,
// so that the next start can finish or undo it. The file lies in the data folder, where anything may
// have written it, so it is used only as far as it names what a replacement writes itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace ks {

// One file or link of the new tree: where it goes, its copy beside that, and the old entry's
// aside name (empty when nothing was there).
struct ReplacementSwap {
  std::filesystem::path source, dest, staged, aside;
};

// What a replacement changes. "staging": copies being made; "swapping": every copy is on disk
// and they are being renamed in; "undoing": a failure is being undone.
struct ReplacementJournal {
  std::string state;
  std::vector<ReplacementSwap> swaps;
  std::vector<std::filesystem::path> folders;  // created by the replacement

  Json toJson() const;
};

struct JournalRead {
  enum class Kind { missing, usable, unreadable, refused };
  Kind kind = Kind::missing;
  ReplacementJournal journal;  // when usable
  std::string fault;           // when unreadable or refused: what is wrong, naming the field or the path
};

// Reads the journal `file`. Unreadable: not a file that can be read, empty, not JSON, or not of the
// journal's shape. Refused: it names a path outside the folder `program` (links resolved, no "." or
// ".." segment), a copy or aside not named "<dest>.new-<pid>" / "<dest>.old-<pid>", or more than one pid.
JournalRead readReplacementJournal(const std::filesystem::path& file, const std::filesystem::path& program);

}  // namespace ks
