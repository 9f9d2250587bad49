// kestrum-worker: the measurement worker on its own, the same loop as "kestrum-cli worker".
#include <string>
#include <vector>

#include "engine/worker/serve_worker.h"

int main(int argc, char** argv) { return ks::workerMain(std::vector<std::string>(argv + 1, argv + argc)); }
