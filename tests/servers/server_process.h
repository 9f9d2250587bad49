// A loopback test server of tests/servers/ run as a child process for the life of the object, and
// the request log every such server keeps.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

class ServerProcess {
 public:
  // Starts `args` (the program first) and waits up to 20 s for the port the server writes to
  // `portFile`. `name` names the server in failures; `exitHint` follows the text of an early exit.
  ServerProcess(std::vector<std::string> args, const std::string& portFile, const std::string& name,
                const std::string& exitHint = "") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the " + name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(portFile)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the " + name + " exited at start" + exitHint);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("the " + name + " did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(portFile) >> port_;
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

// One object per request in the server's log, in order. Only whole lines: the server may be
// writing the next one.
inline std::vector<ks::Json> loggedRequests(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<ks::Json> out;
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) out.push_back(ks::Json::parse(all.substr(start, end - start)));
  }
  return out;
}

}  // namespace kstest
