// One model opened on one target by a backend. Failed calls throw with the library's message;
// a stop shows as Stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tensor/npz.h"

namespace ks {

using ProgressFn = std::function<void(double fraction)>;
using StopCheck = std::function<bool()>;

struct TimedLoopResult {
  std::map<int64_t, NDArrayMap> kept;  // outputs of the kept timed iterations, by iteration index
  std::vector<double> latencies;       // seconds, one per timed iteration
};

class Session {
 public:
  virtual ~Session() = default;

  virtual bool supportsBatch() const = 0;
  virtual bool supportsConcurrency() const { return true; }
  virtual std::string timer() const { return "native"; }

  // The inputs converted to the element types the session declares.
  virtual NDArrayMap prepare(const NDArrayMap& inputs) = 0;
  virtual NDArrayMap predict(const NDArrayMap& inputs) = 0;
  virtual std::vector<NDArrayMap> predictBatch(const std::vector<NDArrayMap>& inputSets) = 0;

  // Runs in the library, feeding input set i mod k to timed iteration i. A stop check that answers true
  // before the call throws Stopped without calling the library.
  virtual TimedLoopResult timedLoop(const std::vector<NDArrayMap>& inputSets, const std::vector<int64_t>& keep,
                                    int64_t maxIters, int64_t minIters, ProgressFn progress, double minSeconds,
                                    StopCheck stopCheck, int64_t warmupIters) = 0;

  // Absent when the library does not support the probe.
  virtual std::optional<double> concurrencyIps(const NDArrayMap& inputs, int64_t streams, int64_t itersPerStream,
                                               StopCheck stopCheck) = 0;
  // (this session's rate, the rival's rate) over one window, or absent.
  virtual std::optional<std::pair<double, double>> contentionIps(Session& rival, const NDArrayMap& inputs,
                                                                 const NDArrayMap& rivalInputs, int64_t iters,
                                                                 StopCheck stopCheck) = 0;

  // Releases the native session; a second call does nothing.
  virtual void close() = 0;
};

}  // namespace ks
