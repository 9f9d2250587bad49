// Small file operations of the component store.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ks {

// Writes to "<path>.tmp.<pid>", flushed, then renames it over `path`. Throws std::filesystem::filesystem_error;
// the temporary file is removed when the write or the rename fails.
void writeStoreFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Whether the path is a readable file of exactly these bytes.
bool fileHoldsBytes(const std::filesystem::path& path, std::string_view bytes);

// Without following links: a folder is deleted recursively, a missing path left alone, anything else
// deleted. Failures propagate.
void deletePath(const std::filesystem::path& path);

// Recursive delete that ignores file-system failures.
void tryDelete(const std::filesystem::path& folder);

// Creates the folder with its parents; a failure names the folder and the system's reason.
void makeStoreFolder(const std::filesystem::path& folder);

// Whether something exists at the path (links followed); never throws.
bool pathExists(const std::filesystem::path& path);

// True for a file-system failure whose code says the disk is full.
bool isDiskFull(const std::error_code& code);

}  // namespace ks
