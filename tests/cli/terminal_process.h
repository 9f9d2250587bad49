// Runs a program on a pseudo-terminal, as a user at a terminal would, optionally pressing Ctrl-C.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kst {

struct Terminal {
  int code = -1;
  std::string text;  // everything the terminal showed, standard output and error together
};

// Sends SIGINT `interrupts` times once `trigger` has been shown (300 ms apart). A program still
// running after 120 s is killed.
Terminal runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, int interrupts = 0,
                       const std::string& trigger = "");
// Types what `answer` gives (once) when `prompt` has been shown; `answer` runs while the program waits.
Terminal answerOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& prompt,
                          const std::function<std::string()>& answer);

}  // namespace kst
