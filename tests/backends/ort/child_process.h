// Runs a program in a child process with a changed environment and captures its standard output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ks_test {

struct ChildResult {
  int exit_code = -1;
  std::string out;
};

// env: a value sets the variable, nullopt removes it; the rest of this process's environment is kept.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env);

}  // namespace ks_test
