// Putting the program's folder back when the journal of a replacement is lost: from what the
// replacement left beside the entries it replaced, found by name — the old entries it kept aside
// ("<name>.old-<pid>") and its copies not yet renamed in ("<name>.new-<pid>").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

struct AsideRollback {
  enum class Kind { done, nothingFound, uncertain, failed };
  Kind kind = Kind::nothingFound;
  std::string detail;  // failed: the system's reason
};

// Every old entry goes back to its name and every copy goes. Certain only when all that is found
// carries one pid and no folder of that pid was kept aside; otherwise nothing changes. No part of
// it: paths in `listed` (old files of finished updates), and an old entry with neither its name nor
// its copy beside it (a file of someone's own). Never fails for file-system reasons.
AsideRollback rollBackFromAsides(const std::filesystem::path& program, const std::vector<std::string>& listed);

}  // namespace ks
