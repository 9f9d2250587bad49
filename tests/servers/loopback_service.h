// Starts tests/servers/results_server.py on 127.0.0.1 for one test and stops it afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "servers/server_process.h"

namespace kstest {

// The server lives as long as this object: the constructor starts it, and destroying server_ kills
// and reaps the child. Its files stay in the folder, which the caller owns.
class LoopbackService {
 public:
  // `script`: {"installs": [...], "submissions": [...]}, answers used one per request.
  explicit LoopbackService(const std::filesystem::path& dir, const ks::Json& script = ks::Json::object(),
                           const std::string& buildKeyHex = "", bool tls = false, int lifetimeSeconds = 60)
      : dir_(dir) {
    // The folder must exist before the script is written, as an ofstream does not create folders.
    std::filesystem::create_directories(dir_);
    // ServerProcess waits only until this file exists, so give each service a folder without a
    // port file from an earlier one.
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
    // Comes last because the server needs the finished script and argument list. It returns once
    // the port file exists, or throws.
    server_.emplace(std::move(args), portFile, "loopback results service");
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return server_->port(); }
  // The scheme is not derived from the tls argument of the constructor, so a test that turns TLS
  // on passes "https" itself.
  std::string submissionsUrl(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_->port()) + "/v1/submissions";
  }
  std::string logPath() const { return (dir_ / "requests.log").string(); }
  // One object per request received, in order; waits up to 20 s for at least `atLeast` of them.
  std::vector<ks::Json> requests(size_t atLeast = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<ks::Json> out = loggedRequests(logPath());
      if (out.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path dir_;
  std::optional<ServerProcess> server_;
};

}  // namespace kstest
