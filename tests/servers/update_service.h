// Starts tests/servers/update_server.py on 127.0.0.1 for one test and stops it afterwards.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

class UpdateFeedServer {
 public:
  // Serves the files below `root`; `port` 0 takes a free one. `script` maps request paths to
  // answers (see the server's own description).
  // `watch`: a file whose existence each logged request records.
  UpdateFeedServer(const std::filesystem::path& root, int port = 0, const ks::Json& script = ks::Json::object(),
                   int lifetimeSeconds = 60, const std::string& watch = "")
      : dir_(root.string() + ".server") {
    std::filesystem::create_directories(dir_);
    const std::string portFile = (dir_ / "port").string(), scriptFile = (dir_ / "script.json").string();
    std::ofstream(scriptFile) << script.dump();
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KS_SOURCE_DIR) + "/tests/servers/update_server.py",
                                     "--root", root.string(), "--log", logPath(), "--port", std::to_string(port),
                                     "--port-file", portFile, "--lifetime", std::to_string(lifetimeSeconds),
                                     "--script", scriptFile};
    if (!watch.empty()) {
      args.push_back("--watch");
      args.push_back(watch);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the loopback update server");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(portFile)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the loopback update server exited at start (port " + std::to_string(port) +
                                 " taken?)");
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the loopback update server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(portFile) >> port_;
  }
  ~UpdateFeedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  UpdateFeedServer(const UpdateFeedServer&) = delete;
  UpdateFeedServer& operator=(const UpdateFeedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string logPath() const { return (dir_ / "requests.log").string(); }
  // One object per request received so far, in order.
  std::vector<ks::Json> requests() const {
    std::vector<ks::Json> out;
    std::ifstream in(logPath());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(ks::Json::parse(line));
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kstest
