// The update leftovers list: any file content reads as a list of paths or as none, and clean-up deletes
// only listed files below the program's folder that end in ".old-<digits>" and are not this
// process's own, never a folder, a file outside (also through a link) or an unlisted file.
// "@" in the input stands for the harness's scratch folder, so that mutations reach real paths.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/update/folder_replacement.h"
#include "tests/fuzz/fuzz_temp.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> layout(const fs::path& root) {
  const std::string own = ".old-" + std::to_string(::getpid());
  return {root / "install" / "a.old-1",       root / "install" / "b.old-22",   root / "install" / "keep.txt",
          root / "install" / ("own" + own),   root / "install" / "sub" / "c.old-3",
          root / "install" / "sub.old-4" / "f", root / "outside" / "d.old-5", root / "outside" / "e.old-6"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = ksfuzz::tempDir();
  ksfuzz::emptyDir(root);
  const std::vector<fs::path> files = layout(root);
  for (const auto& f : files) {
    fs::create_directories(f.parent_path());
    ksfuzz::writeFile(f, "x");
  }
  fs::create_directory_symlink("../outside", root / "install" / "link");
  fs::create_symlink("../outside/d.old-5", root / "install" / "to_d.old-7");

  std::string text(ksfuzz::text(data, size));
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.string().size()))
    text.replace(at, 1, root.string());
  const fs::path list = root / "leftovers.json";
  ksfuzz::writeFile(list, text);
  const std::vector<std::string> listed = ks::readLeftovers(list);
  ks::removeUpdateLeftovers(root / "install", list);

  std::set<fs::path> named;
  for (const auto& p : listed) {
    std::error_code ec;
    named.insert(fs::weakly_canonical(p, ec));
  }
  const std::string own = ".old-" + std::to_string(::getpid());
  for (const auto& f : files) {
    if (fs::exists(fs::symlink_status(f))) continue;
    const std::string name = f.filename().string();
    const bool mayGo = f.parent_path().parent_path() == root / "install" || f.parent_path() == root / "install";
    if (!mayGo || f.string().find("/outside/") != std::string::npos || name == "keep.txt" || name == "f" ||
        name.ends_with(own) || !named.count(fs::weakly_canonical(f)))
      std::abort();
  }
  if (!fs::is_directory(fs::symlink_status(root / "install" / "sub.old-4"))) std::abort();
  if (!fs::is_symlink(root / "install" / "link")) std::abort();
  // What stays listed is what was listed, less what went.
  for (const auto& p : ks::readLeftovers(list))
    if (std::find(listed.begin(), listed.end(), p) == listed.end()) std::abort();
  return 0;
}
