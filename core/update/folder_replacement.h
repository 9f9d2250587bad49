// Putting an unpacked update over the program's folder, with rollback, and removing what the
// replacement moved aside once the old program no longer runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ks {

// Kept in the data folder: the files that updates moved aside, so that clean-up deletes those and
// nothing else a user keeps beside the program.
inline constexpr const char* kUpdateLeftoversFile = "update_leftovers.json";

// Moves every file and link of `unpacked` to the same relative place in `install`. Whatever is at
// a destination is first moved aside to "<destination>.old-<pid>"; the moved-aside paths are added
// to `leftovers` before the first move. Folders are merged, never moved; files the new tree does
// not hold stay. On a file-system failure every move is undone in reverse order and the failure
// is raised; a file whose undo failed stays moved aside and is dropped from `leftovers`, so that
// clean-up never deletes it.
// `move` is moveEntry unless a test injects failures.
using EntryMover = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;
void replaceFolderContents(const std::filesystem::path& unpacked, const std::filesystem::path& install,
                           const std::filesystem::path& leftovers, const EntryMover& move = {});

// Deletes the files named in `leftovers` that lie in `folder`, end in ".old-<digits>" and were
// not moved aside by this process; failures are skipped and those names kept for the next time.
// Never fails for file-system reasons.
void removeUpdateLeftovers(const std::filesystem::path& folder, const std::filesystem::path& leftovers);

// The paths in a leftovers file; empty when it is missing or malformed.
std::vector<std::string> readLeftovers(const std::filesystem::path& leftovers);

// A move that also works between file systems: rename, else (EXDEV) a copy beside the
// destination, flushed to disk and renamed over it, then the source removed. Links move as links.
void moveEntry(const std::filesystem::path& from, const std::filesystem::path& to);
// The copy half of moveEntry, for files and links: the destination is replaced only once the
// copy is complete on disk.
void copyThenRename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ks
