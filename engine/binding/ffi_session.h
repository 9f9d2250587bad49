// One session that a backend library opened, as the core's measurement session.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/model/session.h"

namespace ks {

class FfiBackend;

class FfiSession : public Session {
 public:
  // Takes over the handle; `io` is the library's input/output description (empty when it gave none).
  // The backend must outlive the session.
  FfiSession(FfiBackend& backend, void* handle, JsonObject io);
  ~FfiSession() override = default;  // the owner closes it, in every case
  FfiSession(const FfiSession&) = delete;
  FfiSession& operator=(const FfiSession&) = delete;

  // The native session; StateError "session closed" once closed.
  void* handle() const;
  // The same without the check: NULL once closed.
  void* rawHandle() const { return handle_; }
  const JsonObject& io() const { return io_; }
  FfiBackend& backend() const { return backend_; }

  NDArrayMap prepare(const NDArrayMap& inputs) override;
  NDArrayMap predict(const NDArrayMap& inputs) override;
  std::vector<NDArrayMap> predictBatch(const std::vector<NDArrayMap>& inputSets) override;
  bool supportsBatch() const override;
  bool supportsConcurrency() const override;
  std::string timer() const override;
  TimedLoopResult timedLoop(const std::vector<NDArrayMap>& inputSets, const std::vector<int64_t>& keep,
                            int64_t maxIters, int64_t minIters, ProgressFn progress, double minSeconds,
                            StopCheck stopCheck, int64_t warmupIters) override;
  std::optional<double> concurrencyIps(const NDArrayMap& inputs, int64_t streams, int64_t itersPerStream,
                                       StopCheck stopCheck) override;
  std::optional<std::pair<double, double>> contentionIps(Session& rival, const NDArrayMap& inputs,
                                                         const NDArrayMap& rivalInputs, int64_t iters,
                                                         StopCheck stopCheck) override;
  void close() override;

  // Runs body with the address of the backend's shared stop flag, or of a private one for this call.
  void _withStop(const std::function<void(const int32_t* flag)>& body);
  // Status 0 passes; otherwise the error cell's message (freed) or "<op> failed (<status>)" becomes
  // Stopped (3), UnsupportedOperation (2) or NativeBackendError (anything else).
  void _check(int status, char*& errorCell, const std::string& op);

  // The compact timed-loop configuration, keys in the library's documented order.
  static std::string loopConfig(int64_t warmupIters, double minSeconds, int64_t minIters, int64_t maxIters);

 private:
  FfiBackend& backend_;
  void* handle_;
  JsonObject io_;
};

}  // namespace ks
