// Starts tests/servers/results_server.py on 127.0.0.1 for one test and stops it afterwards.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

class LoopbackService {
 public:
  // `script`: {"installs": [...], "submissions": [...]}, answers used one per request.
  explicit LoopbackService(const std::filesystem::path& dir, const ks::Json& script = ks::Json::object(),
                           const std::string& buildKeyHex = "", bool tls = false, int lifetimeSeconds = 60)
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string portFile = (dir_ / "port").string();
    const std::string scriptFile = (dir_ / "script.json").string();
    std::ofstream(scriptFile) << script.dump();
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KS_SOURCE_DIR) + "/tests/servers/results_server.py",
                                     "--port-file", portFile, "--log", logPath(), "--lifetime",
                                     std::to_string(lifetimeSeconds), "--script", scriptFile};
    if (!buildKeyHex.empty()) {
      args.push_back("--build-key-hex");
      args.push_back(buildKeyHex);
    }
    if (tls) args.push_back("--tls");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the loopback results service");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(portFile)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the loopback results service exited at start");
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the loopback results service did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(portFile) >> port_;
  }
  ~LoopbackService() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return port_; }
  std::string submissionsUrl(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/v1/submissions";
  }
  std::string logPath() const { return (dir_ / "requests.log").string(); }
  // One object per request received, in order; waits up to 20 s for at least `atLeast` of them.
  std::vector<ks::Json> requests(size_t atLeast = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<ks::Json> out;
      std::ifstream in(logPath());
      std::stringstream text;
      text << in.rdbuf();
      const std::string all = text.str();
      // Only whole lines: the service may be writing the next one.
      for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start) out.push_back(ks::Json::parse(all.substr(start, end - start)));
      }
      if (out.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kstest
