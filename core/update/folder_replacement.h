// Putting an unpacked update over the program's folder, so that a failure or a killed process
// never leaves it without a whole program, and removing what the replacement moved aside once the
// old program no longer runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ks {

// Kept in the data folder: the files that updates moved aside, so that clean-up deletes those and
// nothing else a user keeps beside the program.
inline constexpr const char* kUpdateLeftoversFile = "update_leftovers.json";
// Beside the leftovers file while a replacement is under way: what it changes, so that the next
// start of a program can finish or undo a replacement whose process was killed.
inline constexpr const char* kReplacementJournalFile = "update_replacement.json";

// Test seam: called with a running count (from 1) before every step that changes the disk, undo
// steps included. A std::system_error thrown from it is that step failing; a test that stands for
// a killed process ends the process there instead.
using ReplacementSeam = std::function<void(int step)>;

// Puts every file and link of `unpacked` at the same relative place in `install`: each is first
// copied beside its destination ("<destination>.new-<pid>"), and only when all are on disk are they
// swapped in by renames, whatever was there staying as "<destination>.old-<pid>" (a hard link made
// before the rename, so the name is never missing). The journal beside `leftovers` records the
// replacement before anything changes; the moved-aside paths join `leftovers` only once every swap
// is done. Folders are merged, never moved; files the new tree does not hold stay. On a file-system
// failure every change is undone and the failure is raised; a change whose undo failed is left to
// the next start (finishInterruptedReplacement), and nothing of it is listed for clean-up. Only regular
// files are copied: anything else in the tree fails the replacement, and is never opened.
void replaceFolderContents(const std::filesystem::path& unpacked, const std::filesystem::path& install,
                           const std::filesystem::path& leftovers, const ReplacementSeam& seam = {});

// What the next start made of a replacement that a killed process left.
struct Recovery {
  bool settled = true;                 // no replacement is left unfinished
  std::optional<std::string> problem;  // a journal kept as it is: what is wrong and what to do, to say once
};

// Finishes a replacement that a killed process left (its journal beside `leftovers`) when all its
// new files were on disk, else undoes it, so that the folder `program` holds one whole version; the
// journal goes once that holds. A journal that names anything but what a replacement of `program`
// writes is refused before anything is touched. One that cannot be read is kept, and `program` is
// put back from the ".old-<pid>" entries it holds where they all come from one replacement. The
// caller keeps updates out meanwhile (the store lock). Never fails for file-system reasons.
Recovery finishInterruptedReplacement(const std::filesystem::path& leftovers, const std::filesystem::path& program);

// What either program does at its start, before any clean-up: finishInterruptedReplacement for the
// data folder and the program's folder, under the store lock (an update that is still running holds
// it; then nothing is done). The problem to tell the user, if any. Never fails.
std::optional<std::string> finishInterruptedUpdate(const std::filesystem::path& dataDir,
                                                   const std::filesystem::path& program);

// Deletes the files named in `leftovers` that lie in `folder`, end in ".old-<digits>" and were
// not moved aside by this process; failures are skipped and those names kept for the next time.
// Nothing is deleted while a replacement is unfinished. Never fails for file-system reasons.
void removeUpdateLeftovers(const std::filesystem::path& folder, const std::filesystem::path& leftovers);

// The paths in a leftovers file; empty when it is missing or malformed.
std::vector<std::string> readLeftovers(const std::filesystem::path& leftovers);

}  // namespace ks
