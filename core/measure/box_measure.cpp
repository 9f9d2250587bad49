/*
 * Measures how many predictions one session completes inside a wall-clock window supplied by a
 * callback. Inputs are prepared once, warm-up predictions run, and only then is the callback asked
 * for the window. Timed predictions follow until one ends at or after the window's end. Their
 * begin and end times become a fractional iteration count, which yields the rates, while the last
 * outputs go to the accuracy gate.
 */
#include "core/measure/box_measure.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/measure/fidelity.h"
#include "core/model/stopped.h"

namespace ks {

double itersInWindow(const std::vector<std::pair<int64_t, int64_t>>& pairs, int64_t start, int64_t end) {
  double iters = 0.0;
  for (const auto& [b, c] : pairs) {
    if (!(b < c)) continue;
    // A prediction from 90 to 110 against the window [100, 200) overlaps by 10 of its 20 and adds
    // 0.5. One wholly outside gives zero or less and adds nothing.
    const double overlap = static_cast<double>(std::min(c, end)) - static_cast<double>(std::max(b, start));
    if (overlap > 0) iters += overlap / static_cast<double>(c - b);
  }
  return iters;
}

JsonObject boxMeasure(Session& session, const Workload& workload, const ArmFn& arm, const StopCheck& stopCheck,
                      Clock& clock) {
  const NDArrayMap inputs = session.prepare(*workload.inputs());
  const int64_t t0 = clock.wallUs();
  NDArrayMap outputs;
  // Both minimums must be met: at 10 ms per prediction the time limit ends the loop after 50, at
  // 300 ms the count ends it after 3.
  for (int64_t n = 0; n < kBoxWarmupPredictions || clock.wallUs() - t0 < kBoxWarmupUs;) {
    outputs = session.predict(inputs);
    ++n;
    if (stopCheck && stopCheck()) throw Stopped();
  }
  const BoxWindow window = arm();
  while (clock.wallUs() < window.startUs - kBoxEarlyWakeUs) clock.sleep(0.001);

  // Two clock readings per prediction and nothing else until the window has closed.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  pairs.reserve(4096);
  for (;;) {
    const int64_t b = clock.wallUs();
    outputs = session.predict(inputs);
    const int64_t c = clock.wallUs();
    pairs.emplace_back(b, c);
    // Tested before the stop check, so a window that has been covered is still reported when a
    // stop is requested.
    if (c >= window.endUs) break;
    if (stopCheck && stopCheck()) throw Stopped();
  }

  const double iters = itersInWindow(pairs, window.startUs, window.endUs);
  const double windowS = static_cast<double>(window.endUs - window.startUs) / 1e6;
  const double flops = workload.flops.value_or(0.0);
  Json gate = nullptr;
  if (std::shared_ptr<const NDArrayMap> reference = workload.reference())
    gate = passesGate(outputFidelity(*reference, outputs, workload.outputKind), workload.gate);
  return JsonObject{{"iters_in_window", iters},
                    {"window_s", windowS},
                    {"ips", iters / windowS},
                    {"tops", flops * iters / windowS / 1e12},
                    {"start_lag_ms", static_cast<double>(pairs.front().first - window.startUs) / 1e3},
                    {"gate_pass", gate}};
}

JsonObject defaultBoxMeasure(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
                             const ArmFn& arm, const StopCheck& stopCheck) {
  std::unique_ptr<Session> session = backend.load(variant, target);
  // The session is closed on the way out of a failure too, including Stopped, before the exception
  // travels on.
  try {
    JsonObject figures = boxMeasure(*session, workload, arm, stopCheck);
    session->close();
    return figures;
  } catch (...) {
    session->close();
    throw;
  }
}

}  // namespace ks
