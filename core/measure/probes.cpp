/*
 * Runs short extra measurements on a loaded session and relates them to its sequential rate r.
 * Most probes start from a record of nulls and fill it only after their measurements succeed, so a
 * failure leaves no half-filled group. Stopped is rethrown ahead of the general handlers.
 * deepProbes loads further sessions one after another and reuses the contention and rate probes on
 * them.
 */
#include "core/measure/probes.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/model/stopped.h"
#include "core/stats/np_stats.h"

namespace ks {

namespace {

// r is the divisor of the speed-up figures, so a zero or NaN rate means nothing can be compared.
bool noRate(double r) { return std::isnan(r) || r == 0.0; }

// Iterations to fill the given time, at least 8: a rate of 100 over 0.5 s gives 50, while a rate
// of 10 gives 5 and is raised to 8.
int64_t itersFor(double r, double seconds) {
  int64_t n = 8;
  if (r > 0) n = std::max<int64_t>(8, static_cast<int64_t>(std::floor(r * seconds)));
  return n;
}

JsonObject nulls(std::initializer_list<const char*> keys) {
  JsonObject o;
  for (const char* k : keys) o.set(k, nullptr);
  return o;
}

// Closes a session on every path; a failing close is ignored.
struct SessionCloser {
  std::unique_ptr<Session> session;
  ~SessionCloser() {
    if (!session) return;
    try {
      session->close();
    } catch (...) {
    }
  }
};

double median3(std::vector<double> v) { return npMedian(v); }

}  // namespace

const std::vector<std::string>& probeKeys() {
  // The harness presets these keys to null, so a new probe figure needs its key here to show up
  // when it was not measured.
  static const std::vector<std::string> keys = {
      "parallel_x", "par_ips",  "parallel4_x", "batch_x",      "batch_ips",     "dispatch_ms", "wake_ms",
      "wake_x",     "wake2_x",  "wake_curve",  "gate_s",       "contention_x",  "contended_ips", "rival_ips",
      "hetero_x",   "auto_x",   "auto_ips",    "reload_s",     "cache_x"};
  return keys;
}

void checkStop(const StopCheck& stopCheck) {
  // Tests for an empty callback first, since calling an empty std::function throws.
  if (stopCheck && stopCheck()) throw Stopped();
}

ProbeRate probeRate(Session& session, const std::vector<NDArrayMap>& rotation, const StopCheck& stopCheck,
                    double seconds, Clock& clock) {
  std::vector<double> samples;
  const double t0 = clock.now();
  // Both limits must be met: at 100 ms per inference, 0.25 s stretches to about 1 s for 10
  // samples. The rotation must not be empty.
  while (!(samples.size() >= 10 && clock.now() - t0 >= seconds)) {
    checkStop(stopCheck);
    const NDArrayMap& in = rotation[samples.size() % rotation.size()];
    const double t = clock.now();
    session.predict(in);
    samples.push_back(clock.now() - t);
  }
  // The rate follows the mean and so includes slow outliers, while the median does not: nine
  // samples of 2 ms and one of 12 ms give about 333 per second and 2 ms.
  return {1.0 / npMean(samples), npMedian(samples) * 1000.0};
}

JsonObject concurrencyProbe(Session& session, const NDArrayMap& inputs, double r, const StopCheck& stopCheck,
                            double seconds) {
  JsonObject out = nulls({"parallel_x", "par_ips", "parallel4_x"});
  try {
    if (noRate(r) || !session.supportsConcurrency()) return out;
    int64_t n = 8;
    // Half the time budget goes to the two-stream run: 0.5 s at a rate of 100 gives n = 25, and
    // the four-stream run then gets 12.
    if (r > 0) n = std::max<int64_t>(8, static_cast<int64_t>(std::floor(seconds / 2.0 * r)));
    const std::optional<double> rate2 = session.concurrencyIps(inputs, 2, n, stopCheck);
    if (!rate2) return out;
    const double x2 = *rate2 / r;
    Json x4 = nullptr;
    // Four streams are tried only when two gain at least 5 percent; at 104 against a rate of 100,
    // parallel4_x stays null.
    if (x2 >= 1.05) {
      const std::optional<double> rate4 = session.concurrencyIps(inputs, 4, std::max<int64_t>(6, n / 2), stopCheck);
      if (rate4) x4 = *rate4 / r;
    }
    out.set("parallel_x", x2);
    out.set("par_ips", *rate2);
    out.set("parallel4_x", std::move(x4));
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    return nulls({"parallel_x", "par_ips", "parallel4_x"});
  }
  return out;
}

JsonObject batchProbe(Session& session, const NDArrayMap& inputs, double r, const StopCheck& stopCheck,
                      double seconds, Clock& clock) {
  JsonObject out = nulls({"batch_x", "batch_ips", "dispatch_ms"});
  try {
    if (noRate(r) || !session.supportsBatch()) return out;
    const std::vector<NDArrayMap> batch(16, inputs);
    const int64_t m = std::max<int64_t>(2, static_cast<int64_t>(std::floor(seconds * r / 16.0)));
    // One batch outside the timing keeps first-call costs out of the rate.
    session.predictBatch(batch);
    const double t0 = clock.now();
    for (int64_t i = 0; i < m; ++i) {
      checkStop(stopCheck);
      session.predictBatch(batch);
    }
    const double elapsed = clock.now() - t0;
    // Guards the division when the clock has not advanced.
    if (!(elapsed > 0)) return out;
    const double ips = 16.0 * static_cast<double>(m) / elapsed;
    out.set("batch_x", ips / r);
    out.set("batch_ips", ips);
    // Per-inference time saved by batching: 100 per second alone and 160 batched give 10 - 6.25 =
    // 3.75 ms. A slower batch gives 0.
    out.set("dispatch_ms", std::max(0.0, 1000.0 / r - 1000.0 / ips));
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    return nulls({"batch_x", "batch_ips", "dispatch_ms"});
  }
  return out;
}

JsonObject wakeProbe(Session& session, const NDArrayMap& inputs, double baseMs, const StopCheck& stopCheck,
                     Clock& clock) {
  JsonObject out = nulls({"wake_ms", "wake_x", "wake2_x", "wake_curve", "gate_s"});
  try {
    // Written as a negation so that NaN is rejected along with zero and negative values.
    if (!(baseMs > 0)) return out;
    auto timedMs = [&] {
      const double t = clock.now();
      session.predict(inputs);
      return (clock.now() - t) * 1000.0;
    };
    static constexpr double kGaps[] = {0.05, 0.25, 0.75};
    JsonArray curve;
    std::vector<double> follow;
    Json gate = nullptr;
    double lastMs = 0.0;
    for (double g : kGaps) {
      std::vector<double> samples;
      for (int rep = 0; rep < 3; ++rep) {
        // Idles in steps of at most 50 ms so that a stop request is noticed during the longer
        // gaps.
        for (double idle = 0.0; idle < g; idle += 0.05) {
          checkStop(stopCheck);
          // Rounds to microseconds, then cuts to whole milliseconds, so a tiny remainder left by
          // summing 0.05 becomes a zero sleep.
          const auto us = std::llround(std::min(0.05, g - idle) * 1e6);
          clock.sleep(static_cast<double>(us / 1000) / 1000.0);
        }
        samples.push_back(timedMs());
        // After the longest gap a second inference follows at once; its median shows whether the
        // slowdown outlasts the first call.
        if (g == kGaps[2]) follow.push_back(timedMs());
      }
      const double med = median3(samples);
      const double x = med / baseMs;
      curve.push_back(Json::object({{"gap_s", g}, {"ms", med}, {"x", x}}));
      // Keeps the shortest gap that slows the median to 1.5 times the baseline. With a 2 ms
      // baseline and medians of 2.2, 3.4 and 5 ms, the gate is 0.25 s and wake_x is 2.5.
      if (gate.isNull() && x >= 1.5) gate = g;
      lastMs = med;
    }
    out.set("wake_ms", lastMs);
    out.set("wake_x", lastMs / baseMs);
    out.set("wake2_x", median3(follow) / baseMs);
    out.set("wake_curve", Json(std::move(curve)));
    out.set("gate_s", std::move(gate));
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    return nulls({"wake_ms", "wake_x", "wake2_x", "wake_curve", "gate_s"});
  }
  return out;
}

JsonObject contentionProbe(Session& session, Session& rival, const NDArrayMap& inputs, const NDArrayMap& rivalInputs,
                           const StopCheck& stopCheck, double r, double seconds) {
  JsonObject out = nulls({"contention_x", "contended_ips", "rival_ips", "hetero_x"});
  try {
    if (noRate(r)) return out;
    const auto rates = session.contentionIps(rival, inputs, rivalInputs, itersFor(r, seconds), stopCheck);
    if (!rates) return out;
    const auto [own, other] = *rates;
    // At a rate of 100 alone, 60 under contention beside a rival at 70 gives contention_x 0.6 and
    // hetero_x 1.3.
    out.set("contention_x", own / r);
    out.set("contended_ips", own);
    out.set("rival_ips", other);
    out.set("hetero_x", (own + other) / r);
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    return nulls({"contention_x", "contended_ips", "rival_ips", "hetero_x"});
  }
  return out;
}

JsonObject rateProbe(Session& session, const NDArrayMap& inputs, const StopCheck& stopCheck, double r,
                     double seconds, Clock& clock) {
  JsonObject out = nulls({"auto_x", "auto_ips"});
  try {
    if (noRate(r)) return out;
    // Three untimed inferences warm up the other session before the timed run.
    for (int i = 0; i < 3; ++i) {
      checkStop(stopCheck);
      session.predict(inputs);
    }
    const int64_t n = itersFor(r, seconds);
    const double t0 = clock.now();
    for (int64_t i = 0; i < n; ++i) {
      checkStop(stopCheck);
      session.predict(inputs);
    }
    const double elapsed = clock.now() - t0;
    if (!(elapsed > 0)) return out;
    const double rate = static_cast<double>(n) / elapsed;
    out.set("auto_x", rate / r);
    out.set("auto_ips", rate);
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    return nulls({"auto_x", "auto_ips"});
  }
  return out;
}

JsonObject deepProbes(Backend& backend, const Target& target, const Variant& variant, Session& session,
                      const NDArrayMap& mainInputs, const NDArrayMap& workloadInputs, double loadSeconds,
                      double seconds, double r, const StopCheck& stopCheck, const std::optional<Variant>& rivalVariant,
                      Clock& clock) {
  // Starts empty rather than with nulls; the harness has already set null for keys that are not
  // added.
  JsonObject out;
  // Contention against the rival device.
  try {
    const std::optional<Target> rivalTarget = backend.rivalTarget(target);
    if (rivalTarget && rivalVariant) {
      SessionCloser rival{backend.load(*rivalVariant, *rivalTarget)};
      // Prepared from the workload's raw inputs, because mainInputs were prepared by the other
      // session. Declared after the closer, so they are released before the rival session closes.
      const NDArrayMap rivalInputs = rival.session->prepare(workloadInputs);
      for (auto& [k, v] : contentionProbe(session, *rival.session, mainInputs, rivalInputs, stopCheck, r, seconds))
        out.set(k, std::move(v));
    }
  } catch (const Stopped&) {
    throw;
  } catch (...) {
  }
  checkStop(stopCheck);

  // A second load of the same variant: how much the first one paid for compiling.
  try {
    const double t0 = clock.now();
    SessionCloser again{backend.load(variant, target)};
    // Taken before the second session closes, so closing is not counted. A first load of 12 s and
    // a reload of 3 s give cache_x 4.
    const double reload = clock.now() - t0;
    out.set("reload_s", reload);
    if (reload > 0) out.set("cache_x", loadSeconds / reload);
  } catch (...) {
  }
  checkStop(stopCheck);

  try {
    const std::optional<Target> autoTarget = backend.autoTarget(target);
    // Without an automatic target, the figures gathered so far are returned.
    if (!autoTarget) return out;
    SessionCloser other{backend.load(variant, *autoTarget)};
    const NDArrayMap inputs = other.session->prepare(workloadInputs);
    for (auto& [k, v] : rateProbe(*other.session, inputs, stopCheck, r, seconds, clock)) out.set(k, std::move(v));
  } catch (const Stopped&) {
    throw;
  } catch (...) {
  }
  return out;
}

}  // namespace ks
