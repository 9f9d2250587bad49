// Figures about a target outside the steady timed loop: sequential rate, parallel streams, batching,
// wake-up after idling, contention with a rival device, a second load and the automatic target.
// Every probe but probeRate turns its failures (other than Stopped) into null figures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/measure/clock.h"
#include "core/model/backend.h"
#include "core/model/session.h"
#include "core/tensor/npz.h"

namespace ks {

class Workload;

// The probe figure keys after "probe_ips", in record order.
const std::vector<std::string>& probeKeys();

// Throws Stopped when the callback is given and answers true.
void checkStop(const StopCheck& stopCheck);

// At least 10 inferences and at least `seconds`, cycling the rotation. (1 / mean, median in ms).
// Failures pass through.
struct ProbeRate {
  double ips = 0.0;
  double medianMs = 0.0;
};
ProbeRate probeRate(Session& session, const std::vector<NDArrayMap>& rotation, const StopCheck& stopCheck,
                    double seconds, Clock& clock);

// Each returns its keys in record order, null where not measured. r is the sequential rate.
JsonObject concurrencyProbe(Session& session, const NDArrayMap& inputs, double r, const StopCheck& stopCheck,
                            double seconds);
JsonObject batchProbe(Session& session, const NDArrayMap& inputs, double r, const StopCheck& stopCheck,
                      double seconds, Clock& clock);
// Idle gaps of 0.05, 0.25 and 0.75 s, three samples each; baseMs is the sequential median.
JsonObject wakeProbe(Session& session, const NDArrayMap& inputs, double baseMs, const StopCheck& stopCheck,
                     Clock& clock);
JsonObject contentionProbe(Session& session, Session& rival, const NDArrayMap& inputs, const NDArrayMap& rivalInputs,
                           const StopCheck& stopCheck, double r, double seconds);
// (rate / r, rate) of another session, or (null, null).
JsonObject rateProbe(Session& session, const NDArrayMap& inputs, const StopCheck& stopCheck, double r,
                     double seconds, Clock& clock);

// Contention against the rival target, a second load, the automatic target: the keys that were measured.
JsonObject deepProbes(Backend& backend, const Target& target, const Variant& variant, Session& session,
                      const NDArrayMap& mainInputs, const NDArrayMap& workloadInputs, double loadSeconds,
                      double seconds, double r, const StopCheck& stopCheck, const std::optional<Variant>& rivalVariant,
                      Clock& clock);

}  // namespace ks
