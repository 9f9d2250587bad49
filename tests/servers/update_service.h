// Starts tests/servers/update_server.py on 127.0.0.1 for one test and stops it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "servers/server_process.h"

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
    server_.emplace(std::move(args), portFile, "loopback update server",
                    " (port " + std::to_string(port) + " taken?)");
  }
  UpdateFeedServer(const UpdateFeedServer&) = delete;
  UpdateFeedServer& operator=(const UpdateFeedServer&) = delete;

  int port() const { return server_->port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::string logPath() const { return (dir_ / "requests.log").string(); }
  // One object per request received so far, in order.
  std::vector<ks::Json> requests() const { return loggedRequests(logPath()); }

 private:
  std::filesystem::path dir_;
  std::optional<ServerProcess> server_;
};

}  // namespace kstest
