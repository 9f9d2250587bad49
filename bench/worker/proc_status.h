// A live process's memory figures from /proc, for the worker benchmarks.
#pragma once

#include <fstream>
#include <string>

namespace ksbench {

// A size line of a live process's status (VmHWM: peak, VmRSS: now), in MB; 0 when it cannot be read.
inline double statusMb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == field + ":") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace ksbench
