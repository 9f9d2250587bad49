// What the program installs before the first command, and what it does after it.
#pragma once

#include <string>
#include <vector>

namespace ks {

// The native helper library's build key and digests, and the binder of backend libraries.
void installProgramSeams();

// After-command housekeeping (update leftovers and the update notice) come with the self-update work;
// nothing runs here yet.
void afterCommand(const std::vector<std::string>& arguments);

}  // namespace ks
