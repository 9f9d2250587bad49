// kestrum-cli: the benchmark's command-line program, and the measurement worker it starts.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/app/startup.h"
#include "cli/run_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = 1;
  try {
    ks::installProgramSeams();
    ks::beforeCommand(args);
    code = ks::runCli(args);
    ks::afterCommand(args);
  } catch (const std::exception& e) {
    // What no handler caught (a malformed pack manifest, say) ends here, never as a trace.
    std::cout.flush();
    std::cerr << "kestrum-cli: " << e.what() << std::endl;
    code = 1;
  }
  std::cout.flush();
  std::cerr.flush();
  return code;
}
