// What the program installs before the first command, and what it does after it.
#pragma once

#include <string>
#include <vector>

namespace ks {

// The native helper library's build key and digests, and the binder of backend libraries.
void installProgramSeams();

// Before every command but worker: finishes or undoes an update that was killed while it replaced
// the program's files; says on standard error what is wrong with an update journal it cannot use
// and what to do. Never fails.
void beforeCommand(const std::vector<std::string>& arguments);

// After every command but worker: removes what an earlier update moved aside and, after the
// commands that only read, may mention a newer version. Never changes the exit code.
void afterCommand(const std::vector<std::string>& arguments);

}  // namespace ks
