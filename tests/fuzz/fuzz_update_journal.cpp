// The update replacement journal, which the next start of either program reads from the data folder:
// whatever the file holds, recovery never fails, never touches anything outside the program's folder
// (also not through a link), and changes nothing at all for a journal it refuses; a journal it cannot
// read, or refuses, stays as it was and is told about. "@" in the input stands for the harness's
// scratch folder, so that mutations reach real paths.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/update/folder_replacement.h"
#include "core/update/replacement_journal.h"
#include "tests/fuzz/fuzz_temp.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every entry below `root` by relative path: files by content, links by target, folders as "/".
Tree snapshot(const fs::path& root) {
  Tree out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string& v = out[e.path().lexically_relative(root).string()];
    if (e.is_symlink()) {
      v = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      v = "/";
    } else {
      v = ksfuzz::readFile(e.path());
    }
  }
  return out;
}

// A program folder half replaced by process 7, a user's own file of that form, a link out of the
// folder, and files outside it under the names a replacement would use.
void layout(const fs::path& root) {
  const fs::path install = root / "install", outside = root / "outside";
  fs::create_directories(install / "sub");
  fs::create_directories(outside / "empty");
  const std::pair<fs::path, const char*> files[] = {
      {install / "a", "new a"},           {install / "a.old-7", "old a"}, {install / "b", "old b"},
      {install / "b.new-7", "new b"},     {install / "sub" / "c", "c"},   {install / "notes.old-2023", "mine"},
      {outside / "victim", "not ours"},   {outside / "victim.old-7", "not ours either"},
      {outside / "victim.new-7", "nor this"},
  };
  for (const auto& [path, text] : files) ksfuzz::writeFile(path, text);
  fs::create_directory_symlink("../outside", install / "escape");
  fs::create_directories(root / "data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = ksfuzz::tempDir();
  ksfuzz::emptyDir(root);
  layout(root);
  std::string text(ksfuzz::text(data, size));
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.string().size()))
    text.replace(at, 1, root.string());
  const fs::path journal = root / "data" / ks::kReplacementJournalFile;
  const fs::path leftovers = root / "data" / ks::kUpdateLeftoversFile;
  ksfuzz::writeFile(journal, text);

  const Tree outside = snapshot(root / "outside"), install = snapshot(root / "install");
  const ks::JournalRead read = ks::readReplacementJournal(journal, root / "install");
  const ks::Recovery r = ks::finishInterruptedReplacement(leftovers, root / "install");

  if (snapshot(root / "outside") != outside) std::abort();
  if (read.kind == ks::JournalRead::Kind::missing) std::abort();  // it was written
  if (read.kind == ks::JournalRead::Kind::usable) {
    if (r.problem) std::abort();
    return 0;
  }
  if (r.settled || !r.problem || r.problem->find(journal.string()) == std::string::npos) std::abort();
  if (ksfuzz::readFile(journal) != text) std::abort();
  if (read.kind == ks::JournalRead::Kind::refused && snapshot(root / "install") != install) std::abort();
  return 0;
}
