// The desktop program's self-update: the feed check, the package download and its check, and the
// install over the running program file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/fetch_messages.h"
#include "app/state/ui_queue.h"
#include "core/config/build_config.h"
#include "core/update/appcast.h"
#include "ui/lifetime.h"
#include "ui/providers.h"

namespace ks::app {

enum class UpdatePhase { idle, checking, current, offer, downloading, ready, session, failed };

struct UpdateState {
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<UpdateItem> item = std::nullopt;
  int64_t done = 0;
  std::optional<std::string> message = std::nullopt;
  int prompt = 0;

  // The fields to change; message is always replaced (absent when not given).
  struct Change {
    std::optional<UpdatePhase> phase = std::nullopt;
    std::optional<std::optional<UpdateItem>> item = std::nullopt;
    std::optional<int64_t> done = std::nullopt;
    std::optional<std::string> message = std::nullopt;
    std::optional<int> prompt = std::nullopt;
  };
  UpdateState copyWith(Change change) const;
};

inline constexpr const char* kProductHost = "kestrum.app";
inline constexpr const char* kInstalledText = "Installed. It runs the next time you open Kestrum.";
inline constexpr const char* kBadSignatureText = "The download failed its signature check.";
std::string cannotReplaceText();
std::string cannotWriteText();

// What the controller reaches outside itself; the provider fills it from the container.
struct UpdateDeps {
  std::string dataDir;
  std::shared_ptr<const BuildConfig> config;
  std::function<bool()> termsAccepted;
  std::function<bool()> autoUpdate;  // the setting "auto_update" is not false
  std::function<bool()> busy;        // a run or a component download is going on
  // Reads the feed; gives up with no item once cancel turns true.
  std::function<std::optional<UpdateItem>(const std::atomic<bool>& cancel)> fetchFeed;
  PackageFetch fetchPackage;
  std::function<bool(const std::filesystem::path&, const UpdateItem&)> verify;
  std::function<std::optional<std::string>()> appImage;  // the running program file
};

enum class InstallResult { installed, badSignature, cannotWrite };
// Checks the staged package again, copies it beside target as target + ".new", makes it executable
// and renames it over target; the staged file is deleted after success or a failed check. On any
// failure target is left as it was and no ".new" stays behind.
InstallResult installStaged(const std::filesystem::path& staged, const std::filesystem::path& target,
                            const std::function<bool(const std::filesystem::path&)>& verified);

class UpdateController : public ksui::Notifier<UpdateState> {
 public:
  explicit UpdateController(UpdateDeps deps = {});
  ~UpdateController() override;
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;
  UpdateState build(ksui::Ref& ref) override;

  void checkAtStartup();
  void checkManually();
  void download();
  void stopDownload();
  void install();
  void dismiss();
  void explainBlock();

  std::optional<std::string> _gate(bool explicitCheck) const;
  std::filesystem::path _stagedPath() const;

 private:
  void _check(bool manual);
  void wire(ksui::Container& c);
  bool _busy() const { return deps_.busy && deps_.busy(); }
  void downloaded(const Outcome<PackageFetchResult>& outcome, const UpdateItem& item);

  UpdateDeps deps_;
  std::shared_ptr<TransferStop> download_;  // the package download's, from download() to its end
  // Set when the controller goes: a feed read in flight or queued ends at once.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<UpdateItem> stagedItem_;  // whose bytes the staged file holds, as far as this run knows
  bool installing_ = false;
  ksui::LifetimeGuard lifetime_;
  std::unique_ptr<Lane> lane_;  // last: joined first, while the rest still lives
};

extern const ksui::NotifierProvider<UpdateController> updateProvider;

}  // namespace ks::app
