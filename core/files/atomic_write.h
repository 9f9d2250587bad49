// Replacing a file so that readers only ever see the old or the new text.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace ks {

// Writes `text` to a temporary file unique to this writer ("<path>.tmp.<pid>.<n>"), flushes it to
// disk and renames it over `path`. Two processes writing one path never share a temporary file;
// the later rename wins. Temporary files of `path` older than an hour (left by a writer that
// died) are swept first. Throws std::system_error naming the file on any file-system failure;
// the previous file then stays intact.
void atomicWrite(const std::filesystem::path& path, std::string_view text);

// Removes the temporaries of `path` ("<path>.tmp" and "<path>.tmp.*") last modified before
// now - maxAge. Never fails.
void sweepAtomicLeftovers(const std::filesystem::path& path,
                          std::chrono::seconds maxAge = std::chrono::hours(1));

}  // namespace ks
