/*
 * Finds plugin files and folders on disk and strips folder names from error messages. The searches
 * use error codes instead of exceptions, so a missing or unreadable folder merely gives fewer
 * results or none. basenames_only walks a message once, testing for a path only where one may
 * begin and copying other characters unchanged.
 */
#include "backends/ort/plugin_search.h"

#include "backends/common/ascii.h"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace ks_ort {

// Matches an entry of any kind, folders included. Which of several matches comes first depends on
// the directory order, which the file system decides.
fs::path find_file(const fs::path& root, const std::string& name, int max_depth) {
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return {};
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    if (it.depth() > max_depth) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().filename() == name) return it->path();
    // Entries directly in root have depth 0. With max_depth 0 no folder is entered, yet the
    // entries of root are still compared.
    if (it.depth() >= max_depth) it.disable_recursion_pending();
  }
  return {};
}

std::vector<fs::path> glob_dirs(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    // An entry that cannot be examined is left out, and the scan goes on.
    std::error_code kind_ec;
    if (fs::is_directory(it->path(), kind_ec) && !kind_ec) out.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Characters after which a path may begin. Besides blanks, quotes and separators, an opening bracket or a colon
// ("error:/abs/path", "[/abs/path]") so that no absolute path survives in a message.
bool tokenStartAfter(char c) {
  // strchr also finds the terminating zero of its list, so a zero character has to be ruled out
  // separately.
  return std::strchr(" \t'\"(=,;[<{:", c) != nullptr && c != '\0';
}

bool tokenEnd(char c) { return std::strchr(" \t'\"),;]>}", c) != nullptr && c != '\0'; }

// Collapses repeated slashes and drops a trailing one: "//opt//x/" becomes "/opt/x", and "/" stays
// "/".
std::string genericForm(const std::string& p) {
  std::string out;
  bool absolute = !p.empty() && p[0] == '/';
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      if (!out.empty() || absolute) out += '/';
      out.append(p, i, j - i);
    }
    i = j;
  }
  if (absolute && out.empty()) out.assign(1, '/');
  return out;
}

// Accepts "/", "~/" and a drive letter followed by a colon and either slash.
bool pathStart(const std::string& s, size_t i) {
  if (s[i] == '/') return true;
  if (s[i] == '~' && i + 1 < s.size() && s[i + 1] == '/') return true;
  return ksc::ascii::is_alpha(s[i]) && i + 2 < s.size() && s[i + 1] == ':' &&
         (s[i + 2] == '/' || s[i + 2] == '\\');
}

}  // namespace

std::string basenames_only(const std::string& message, const fs::path& lib_path) {
  const std::string written = lib_path.string();
  const std::string generic = genericForm(written);
  const std::string repl = lib_path.filename().string();
  std::string out;
  size_t i = 0;
  while (i < message.size()) {
    bool start = i == 0 || tokenStartAfter(message[i - 1]);
    if (start) {
      bool replaced = false;
      // The library's own path is tried before the general scan because it may contain blanks, at
      // which that scan would stop.
      for (const std::string* cand : {&written, &generic}) {
        // An empty candidate would match everywhere without advancing i, and the loop would never
        // end.
        if (!cand->empty() && message.compare(i, cand->size(), *cand) == 0) {
          out += repl;
          i += cand->size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      if (pathStart(message, i)) {
        size_t j = i;
        while (j < message.size() && !tokenEnd(message[j])) ++j;
        // In "cannot open /usr/lib/libfoo.so now" the token is "/usr/lib/libfoo.so", and
        // "libfoo.so" is what remains.
        std::string token = message.substr(i, j - i);
        size_t cut = token.find_last_of("/\\");
        if (cut == std::string::npos || cut + 1 == token.size())
          out += token;
        else
          out += token.substr(cut + 1);
        i = j;
        continue;
      }
    }
    out += message[i];
    ++i;
  }
  return out;
}

}  // namespace ks_ort
