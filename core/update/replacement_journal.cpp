/*
 * Turns a replacement journal into JSON and reads it back, checking it before its paths are used
 * to rename or delete anything. Reading goes from bytes to parsed JSON to a ReplacementJournal,
 * then strayPath compares each path with the program's folder. Content that cannot be parsed is
 * reported as unreadable, while a well-formed journal with a foreign path is refused; callers
 * treat the two differently.
 */
#include "core/update/replacement_journal.h"

#include <optional>
#include <stdexcept>

#include "core/files/whole_file.h"
#include "core/update/program_folder.h"

namespace ks {

namespace fs = std::filesystem;

// Each swap's source is left out, so it comes back empty: finishing or undoing works from the
// staged, destination and aside paths alone. An empty aside, meaning nothing stood at the
// destination, is written as null.
Json ReplacementJournal::toJson() const {
  Json swapList = Json::array(), folderList = Json::array();
  for (const auto& s : swaps) {
    swapList.push_back(Json::object({{"dest", s.dest.string()},
                                     {"staged", s.staged.string()},
                                     {"aside", s.aside.empty() ? Json() : Json(s.aside.string())}}));
  }
  for (const auto& f : folders) folderList.push_back(f.string());
  return Json::object({{"state", state}, {"swaps", swapList}, {"folders", folderList}});
}

namespace {

// The journal of a parsed document; throws a JSON error naming the key or kind at fault.
ReplacementJournal fromJson(const Json& j) {
  ReplacementJournal out;
  out.state = j.at("state").asString();
  if (out.state != "staging" && out.state != "swapping" && out.state != "undoing")
    throw std::runtime_error("\"state\" is \"" + out.state + "\", not staging, swapping or undoing");
  for (const auto& s : j.at("swaps").asArray()) {
    const Json aside = s.get("aside");
    out.swaps.push_back({{}, s.at("dest").asString(), s.at("staged").asString(),
                         aside.isNull() ? fs::path() : fs::path(aside.asString())});
  }
  for (const auto& f : j.at("folders").asArray()) out.folders.emplace_back(f.asString());
  return out;
}

std::string outside(const fs::path& p, const fs::path& program) {
  return "it names " + p.string() + ", outside the program folder " + program.string();
}

std::string notOurs(const fs::path& p, const fs::path& dest) {
  return "it names " + p.string() + " beside " + dest.string() + ", a name no update gives";
}

// Why the journal is no replacement of `program`, or nothing when every path it names is one.
std::optional<std::string> strayPath(const ReplacementJournal& j, const fs::path& program) {
  std::error_code ec;
  // liesInside expects a resolved root; a program folder reached through a link would otherwise
  // not match the resolved parents.
  const fs::path root = fs::canonical(program, ec);
  if (ec) return "the program folder " + program.string() + " cannot be resolved (" + ec.message() + ")";
  std::optional<std::string> pid;
  for (const auto& s : j.swaps) {
    if (!liesInside(s.dest, root)) return outside(s.dest, program);
    const auto staged = besideName(s.staged);
    // The first swap sets the pid and the rest must share it: after "a.new-12", a staged
    // "b.new-13" is refused even though its form is right.
    if (!staged || staged->aside || staged->dest != s.dest || (pid && *pid != staged->pid)) return notOurs(s.staged, s.dest);
    pid = staged->pid;
    // The aside must match exactly the name built from this destination and pid, so a journal
    // cannot direct a rename or removal at another file.
    if (!s.aside.empty() && s.aside != asideName(s.dest, *pid)) return notOurs(s.aside, s.dest);
  }
  for (const auto& f : j.folders) {
    if (!liesInside(f, root)) return outside(f, program);
  }
  return std::nullopt;
}

JournalRead unreadable(std::string why) { return {JournalRead::Kind::unreadable, {}, std::move(why)}; }

}  // namespace

JournalRead readReplacementJournal(const fs::path& file, const fs::path& program) {
  std::error_code ec;
  // The link itself is looked at, so a dangling link at the journal's place still goes on to the
  // read.
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  const FileBytes read = readWholeFile(file);
  if (!read.bytes) return unreadable(read.error.message());
  if (read.bytes->find_first_not_of(" \t\r\n") == std::string::npos) return unreadable("it is empty");
  JournalRead out{JournalRead::Kind::usable, {}, {}};
  try {
    out.journal = fromJson(Json::parse(*read.bytes));
  } catch (const std::runtime_error& e) {  // parse, kind and shape errors
    return unreadable(e.what());
  } catch (const std::out_of_range& e) {  // a missing key
    return unreadable(e.what());
  }
  // Checked only after parsing succeeds, and the refused result carries an empty journal, so the
  // stray paths do not reach the caller as something to act on.
  if (auto why = strayPath(out.journal, program)) return {JournalRead::Kind::refused, {}, std::move(*why)};
  return out;
}

}  // namespace ks
