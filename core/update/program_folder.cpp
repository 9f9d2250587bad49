/*
 * Decides by path segments whether an entry belongs to a folder, and builds and takes apart the
 * names given beside a replaced entry. besideName reverses stagedName and asideName, so their
 * suffix formats must change together.
 */
#include "core/update/program_folder.h"

namespace ks {

namespace fs = std::filesystem;

bool isBelowOrAt(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  for (auto q = p.begin(); r != root.end(); ++r, ++q) {
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

bool liesInside(const fs::path& p, const fs::path& root) {
  if (!p.is_absolute() || !p.has_filename()) return false;
  for (const auto& segment : p) {
    if (segment == "." || segment == "..") return false;
  }
  std::error_code ec;
  // Only the parent is resolved, so an entry that is itself a link is judged by where it stands,
  // not by its target.
  const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  return !ec && isBelowOrAt(parent, root);
}

fs::path stagedName(const fs::path& dest, std::string_view pid) { return dest.string() + ".new-" + std::string(pid); }

fs::path asideName(const fs::path& dest, std::string_view pid) { return dest.string() + ".old-" + std::string(pid); }

std::optional<BesideName> besideName(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dash = name.rfind('-');
  // At least one character must precede the suffix: "a.old-7" has its dash at 5 and gives "a" and
  // "7", while ".old-7" has it at 4 and is rejected.
  if (dash == std::string::npos || dash < 5 || dash + 1 == name.size()) return std::nullopt;
  if (name.find_first_not_of("0123456789", dash + 1) != std::string::npos) return std::nullopt;
  const std::string kind = name.substr(dash - 4, 4);
  if (kind != ".old" && kind != ".new") return std::nullopt;
  return BesideName{p, p.parent_path() / name.substr(0, dash - 4), kind == ".old", name.substr(dash + 1)};
}

}  // namespace ks
