// A data folder, a small pack the fake backend runs, and an engine host over them whose worker is
// kestrum-cli with the fake backend library added.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/state/engine_host.h"
#include "core/config/settings.h"
#include "core/model/suite.h"
#include "core/worker/worker_test_util.h"
#include "fakes/fake_backend_pack.h"
#include "tests/app/state/app_fixture.h"

namespace kst {

namespace fs = std::filesystem;

// A CPU and an integrated GPU; every timed iteration takes 1 ms of the fake's own clock.
inline const char* kFakeTargets = R"({"targets": ["cpu", "igpu"], "placement": {"ep": "FakeEP", "accel_pct": 100.0}})";

inline std::shared_ptr<ks::Backend> fakeBackend() { return kstest::libraryBackend(KS_FAKE_BACKEND_LIB, "fake"); }

// A quick configuration of the fake backend: one attempt per step, short loops.
inline ks::RunConfig fakeConfig() {
  ks::RunConfig c;
  c.backends = std::vector<std::string>{"fake"};
  c.repeats = 1;
  c.measure.minSeconds = 0.01;
  c.measure.minIters = 5;
  c.measure.warmupIters = 1;
  c.repeatSeconds = 0.01;
  c.networkSeconds = 0.01;
  return c;
}

struct HostFixture {
  ks::testing::TempDir temp;
  fs::path pack = temp.path() / "pack";
  fs::path data = temp.path() / "data";
  fs::path worker = temp.path() / "worker.sh";
  int creations = 0;

  explicit HostFixture(bool withPack = true) {
    ::setenv("KS_FAKE_BACKEND", kFakeTargets, 1);
    if (withPack) kstest::writeFakePack(pack, "app-host");
    fs::create_directories(data);
    std::ofstream(worker) << "#!/bin/sh\nexec " KS_BIN_DIR "/kestrum-cli \"$@\" --backend-lib fake=" KS_FAKE_BACKEND_LIB "\n";
    fs::permissions(worker, fs::perms::owner_all);
  }

  // Terms accepted and sharing on, so that a kept run is queued for sharing.
  void allowSharing() const {
    ks::setSetting("terms_accepted", ks::Json(ks::kTermsVersion), data);
    ks::setSetting("share_results", ks::Json(true), data);
  }

  ks::app::AppEnv env(std::map<std::string, std::string> knobs = {}) const {
    if (!knobs.count("KESTRUM_WORKER")) knobs["KESTRUM_WORKER"] = worker.string();
    ks::app::AppEnv e = appEnvAt(data, std::move(knobs));
    if (fs::exists(pack)) e.workloadsDir = pack.string();
    return e;
  }

  std::unique_ptr<ks::app::LocalEngineHost> host(std::map<std::string, std::string> knobs = {},
                                                 std::string exeDir = KS_BIN_DIR) {
    ks::app::HostSeams seams;
    seams.exeDir = std::move(exeDir);
    seams.createBackends = [this](const ks::app::AppEnv&, const ks::RunConfig&) {
      ++creations;
      return ks::app::CreatedSet{{fakeBackend()}, {"other: not installed"}};
    };
    return std::make_unique<ks::app::LocalEngineHost>(env(std::move(knobs)), ks::app::appInstallKeyStore,
                                                      std::make_shared<ks::NoAttestation>(),
                                                      std::vector<std::string>{}, seams);
  }
};

}  // namespace kst
