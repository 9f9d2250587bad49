// Starts tests/servers/component_server.py on 127.0.0.1 for one test and stops it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "servers/server_process.h"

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
    server_.emplace(std::move(args), portFile, "loopback component server");
  }
  ComponentService(const ComponentService&) = delete;
  ComponentService& operator=(const ComponentService&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/components"; }
  std::string logPath() const { return (dir_ / "requests.log").string(); }
  std::string faultsPath() const { return (dir_ / "faults.json").string(); }
  // {"<object name>": [fault, ...]}, read by the server on each request.
  void setFaults(const ks::Json& faults) const {
    const std::string tmp = faultsPath() + ".tmp";
    std::ofstream(tmp) << faults.dump();
    std::filesystem::rename(tmp, faultsPath());
  }
  // Every request logged so far, in order.
  std::vector<ks::Json> requests() const { return loggedRequests(logPath()); }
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
  std::optional<ServerProcess> server_;
};

}  // namespace kstest
