// The component download of a slim build: what the launch preview found missing, the download on a
// background thread, and removing everything downloaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "app/state/fetch_messages.h"
#include "app/state/run_controller.h"
#include "core/components/missing_set.h"
#include "ui/lifetime.h"
#include "ui/providers.h"

namespace ks::app {

enum class DownloadPhase { none, needed, downloading, failed, restart };

struct DownloadState {
  DownloadPhase phase = DownloadPhase::none;
  std::optional<MissingSet> missing = std::nullopt;
  int64_t done = 0;
  int64_t total = 0;
  std::optional<std::string> message = std::nullopt;
  int prompt = 0;

  // The fields to change; message is always replaced (absent when not given).
  struct Change {
    std::optional<DownloadPhase> phase = std::nullopt;
    std::optional<std::optional<MissingSet>> missing = std::nullopt;
    std::optional<int64_t> done = std::nullopt;
    std::optional<int64_t> total = std::nullopt;
    std::optional<std::string> message = std::nullopt;
    std::optional<int> prompt = std::nullopt;
  };
  DownloadState copyWith(Change change) const;
};

inline constexpr const char* kNotWhileBusyText = "Not while a benchmark or download is running.";
inline constexpr const char* kFilesInUseText =
    "Some files are in use. Close Kestrum and use \"kestrum-cli fetch --remove\", or try again after a restart.";

// What the controller reaches outside itself; the provider fills it from the container.
struct DownloadDeps {
  std::string dataDir;
  std::string componentsUrl;
  std::function<RunPhase()> runPhase;
  std::function<void()> previewAtLaunch;
  FetchMain fetchMain;
  // Deletes the store (false when files are in use) and writes the built-in manifest back.
  std::function<bool()> removeStore;
  std::function<void()> ensurePack;
};

class DownloadController : public ksui::Notifier<DownloadState> {
 public:
  explicit DownloadController(DownloadDeps deps = {}) : deps_(std::move(deps)) {}
  // Cancels a running download and waits for its thread.
  ~DownloadController() override;
  DownloadController(const DownloadController&) = delete;
  DownloadController& operator=(const DownloadController&) = delete;
  DownloadState build(ksui::Ref& ref) override;

  void planned(const std::optional<MissingSet>& missing, bool restart);
  bool blocksRun();
  void start();
  void stop();
  std::optional<std::string> removeAll();

 private:
  bool runGoing() const;
  void receive(int serial, const FetchMessage& message);
  void close();
  void wire(ksui::Container& c);

  DownloadDeps deps_;
  std::shared_ptr<CancelPort> port_;          // the running download's, once its "started" arrived
  std::shared_ptr<TransferStop> transfer_;    // the latest download's, from its start
  std::thread thread_;
  ksui::LifetimeGuard lifetime_;
  int serial_ = 0;  // the download whose messages are taken; a closed one's stragglers are dropped
};

extern const ksui::NotifierProvider<DownloadController> downloadProvider;

// The real background download: the store's fetcher, old versions removed after success, and every
// failure turned into its text.
void fetchMain(const FetchJob& job, const std::function<void(FetchMessage)>& send);

}  // namespace ks::app
