// kestrum-worker: the measurement worker on its own, the same loop as "kestrum-cli worker". A leading
// "worker" is taken as that command's name, so one argument list starts either program.
#include <string>
#include <vector>

#include "engine/worker/serve_worker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "worker") args.erase(args.begin());
  return ks::workerMain(args);
}
