// Sidecar stamps of cached files, file and tree signatures, and the per-process digest memo.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ksstamp {

// "artifact <hex>\nsource <text>\nruntime <tag>\n" and, with a key, "mac <hmac of those lines>\n".
std::string text(const std::string& artifact, const std::string& source, const std::string& runtime,
                 const std::string& key);

// A key is usable when empty (no mac line) or when it decodes to at least one byte.
bool key_usable(const std::string& key);

// Writes the stamp; a malformed key writes nothing, so the entry never matches and is rebuilt.
bool write(const std::string& path, const std::string& artifact, const std::string& source,
           const std::string& runtime, const std::string& key);

// True when the file holds exactly text(...); false for an empty artifact digest or a malformed key.
bool matches(const std::string& path, const std::string& artifact, const std::string& source,
             const std::string& runtime, const std::string& key);

// "<size> <mtime ns> <dev>:<inode>", following links; empty when the status cannot be read.
std::string file_signature(const std::string& path);

// A file's signature, or a directory's own signature followed by one line per regular file below it.
std::string signature(const std::string& path);

std::string hmac_hex(const std::string& key_text, const std::string& message);
std::vector<unsigned char> unhex(const std::string& text);

struct Memo {
  std::mutex mu;
  std::map<std::string, std::string> digests;
  std::vector<std::string> runs;  // least recently touched first, at most 4
  std::map<std::string, std::pair<int64_t, int64_t>> counts;  // hits, misses

  // Caller holds mu.
  void touch(const std::string& run);
};

Memo& memo();

// Records a digest the caller has just computed for the file at path.
void memo_store(const std::string& run, const std::string& path, const std::string& digest);

// The file's digest, from the memo within a run where possible; empty when the file cannot be read.
std::string memo_digest(const std::string& run, const std::string& path);

// {"hits":H,"misses":M} of one run; reads only.
std::string memo_counts_json(const std::string& run);

}  // namespace ksstamp
