// A backend library, bound through its C interface, as the core's measurement backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/session.h"
#include "engine/binding/kestrum_engine_bindings.h"
#include "engine/binding/native_stop_flag.h"

namespace ks {

class FfiSession;

class FfiBackend : public Backend {
 public:
  using CompilePredicate = std::function<bool(const Target&)>;

  // Takes the library's name from ks_backend_name and a fresh run id; calls nothing else.
  FfiBackend(std::shared_ptr<KestrumEngineBindings> bindings, std::string format, CompilePredicate compiles = {},
             JsonObject loadOptions = {});

  std::string name() const override { return name_; }
  std::string format() const override { return format_; }
  bool compiles(const Target& target) const override { return compiles_ && compiles_(target); }

  // Asks the library on every call; a "no" may set reason().
  bool available() override;
  std::optional<std::string> reason() const override { return reason_; }
  // Every target of the library, automatic ones included; read once (a failed read is tried again).
  const std::vector<Target>& allTargets() override;
  JsonObject versions() override;
  // Opens the variant on the target; NativeBackendError with the library's message or "failed to load".
  std::unique_ptr<Session> load(const Variant& variant, const Target& target) override;
  // Where the session's work ran; nothing for a closed session or when the library has no report.
  std::optional<JsonObject> placement(Session& session) override;

  KestrumEngineBindings& bindings() { return *bindings_; }
  const JsonObject& loadOptions() const { return loadOptions_; }

  // The flag that native calls of this backend's sessions poll; absent until the worker sets one.
  const std::shared_ptr<NativeStopFlag>& stopFlag() const { return stopFlag_; }
  void setStopFlag(std::shared_ptr<NativeStopFlag> flag) { stopFlag_ = std::move(flag); }

  // Copies a non-NULL text the library returned and releases it with the library's ks_free.
  std::string _take(char* text);

  // The variant description and session options that load() sends, as compact JSON.
  static Json variantDescription(const Variant& variant);
  Json sessionOptions(const Target& target) const;

 private:
  std::shared_ptr<KestrumEngineBindings> bindings_;
  std::string name_;
  std::string format_;
  CompilePredicate compiles_;
  JsonObject loadOptions_;
  std::shared_ptr<NativeStopFlag> stopFlag_;
  std::optional<std::string> reason_;
  std::optional<std::vector<Target>> allTargets_;
};

}  // namespace ks
