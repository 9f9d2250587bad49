// Starts tests/servers/component_server.py on 127.0.0.1 for one test and stops it afterwards.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"

extern char** environ;

namespace kstest {

class ComponentService {
 public:
  // Serves the objects in `root`; its log, faults and port files go to `dir`.
  ComponentService(const std::filesystem::path& root, const std::filesystem::path& dir, int lifetimeSeconds = 120)
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string portFile = (dir_ / "port").string();
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KS_SOURCE_DIR) + "/tests/servers/component_server.py",
                                     "--root", root.string(), "--port-file", portFile, "--log", logPath(),
                                     "--faults", faultsPath(), "--lifetime", std::to_string(lifetimeSeconds)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the loopback component server");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(portFile)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the loopback component server exited at start");
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the loopback component server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(portFile) >> port_;
  }
  ~ComponentService() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ComponentService(const ComponentService&) = delete;
  ComponentService& operator=(const ComponentService&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/components"; }
  std::string logPath() const { return (dir_ / "requests.log").string(); }
  std::string faultsPath() const { return (dir_ / "faults.json").string(); }
  // {"<object name>": [fault, ...]}, read by the server on each request.
  void setFaults(const ks::Json& faults) const {
    const std::string tmp = faultsPath() + ".tmp";
    std::ofstream(tmp) << faults.dump();
    std::filesystem::rename(tmp, faultsPath());
  }
  // Every request logged so far, in order.
  std::vector<ks::Json> requests() const {
    std::vector<ks::Json> out;
    std::ifstream in(logPath());
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(ks::Json::parse(line));
    return out;
  }
  // Requests of one object.
  std::vector<ks::Json> requestsFor(const std::string& objectName) const {
    std::vector<ks::Json> out;
    for (const auto& r : requests())
      if (r.at("path").asString().ends_with("/" + objectName)) out.push_back(r);
    return out;
  }
  void clearLog() const { std::ofstream(logPath(), std::ios::trunc); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kstest
