// Throughput of one session run by several threads at once, and under a rival session's load.
#include "backends/common/ks_backend.h"
#include "backends/ort/interop.h"
#include "backends/ort/session.h"
#include "backends/ort/timed_loop.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ks_ort {
namespace {

using Clock = std::chrono::steady_clock;

// Goes through whole nanoseconds, so very short intervals keep their precision.
double seconds(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e9;
}

// The volatile read fetches the caller's flag afresh on each call. A null pointer means that the
// probe cannot be cancelled.
bool stopRequested(const int32_t* cancel) { return cancel && *static_cast<const volatile int32_t*>(cancel) != 0; }

// Shared by the threads of both passes of the concurrency probe. Flags are set but never cleared,
// so a failure in the warm-up pass also fails the probe. mu guards first_error.
struct StreamState {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> abort{false};
  std::mutex mu;
  std::string first_error;
};

// Thread body: builds its own input values, then runs the session n times, looking at the flags
// before each run. No exception may leave it, since that would terminate the process, so errors
// are put into st instead.
void stream(const Session& s, const ks_tensors* inputs, int n, const int32_t* cancel, StreamState& st) {
  try {
    std::vector<ValuePtr> values = make_inputs(s, inputs, 0, inputs ? inputs->count : 0);
    for (int i = 0; i < n; ++i) {
      if (stopRequested(cancel)) {
        st.cancelled.exchange(true);
        return;
      }
      if (st.abort.load()) return;
      run_once(s, values);
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(st.mu);
    // Only the first message is kept; later failures are often mere consequences.
    if (st.first_error.empty()) st.first_error = e.what();
    st.failed.exchange(true);
  } catch (...) {
    st.failed.exchange(true);
  }
}

// Starts `streams` threads of n inferences and joins them; throws when a thread cannot be started.
void pass(const Session& s, const ks_tensors* inputs, int streams, int n, const int32_t* cancel, StreamState& st) {
  std::vector<std::thread> threads;
  try {
    for (int t = 0; t < streams; ++t) threads.emplace_back(stream, std::cref(s), inputs, n, cancel, std::ref(st));
  } catch (...) {
    // Threads already started must be joined before the vector is destroyed, because destroying a
    // joinable thread terminates the process. The abort flag makes them stop after their current
    // run.
    st.abort.exchange(true);
    for (auto& th : threads) th.join();
    throw;
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace ks_ort

extern "C" {

int ks_session_concurrency_probe(void* session, const ks_tensors* inputs, int streams, int iters_per_stream,
                                 const int32_t* cancel, double* out_ips, char** err) {
  using namespace ks_ort;
  const auto& s = *static_cast<Session*>(session);
  StreamState st;
  double secs = 0;
  try {
    // An untimed pass of one run per stream, so that first-run costs stay out of the measurement.
    pass(s, inputs, streams, 1, cancel, st);
    const auto t0 = Clock::now();
    // The timed span includes starting the threads and building their inputs. Four streams of 50
    // runs in 2 seconds give 100 inferences per second.
    pass(s, inputs, streams, iters_per_stream, cancel, st);
    secs = seconds(t0, Clock::now());
  } catch (const std::exception& e) {
    set_err(err, "concurrency probe: ", e.what());
    return KS_ERROR;
  }
  try {
    // Cancellation takes precedence over a stream's failure, and out_ips is left untouched in both
    // cases.
    if (st.cancelled.load()) return KS_CANCELLED;
    if (st.failed.load()) {
      std::lock_guard<std::mutex> lock(st.mu);
      set_err(err, "concurrency probe: " + (st.first_error.empty() ? std::string("a stream failed") : st.first_error));
      return KS_ERROR;
    }
    if (secs <= 0) {
      set_err(err, "concurrency probe: no time measured");
      return KS_ERROR;
    }
  } catch (const std::exception&) {
    return KS_ERROR;
  }
  *out_ips = static_cast<double>(streams) * static_cast<double>(iters_per_stream) / secs;
  return KS_OK;
}

// Measures the session while a second thread keeps the rival running without pause, and reports
// the rates of both. The outputs are written only on success.
int ks_session_contention_probe(void* session, void* rival, const ks_tensors* inputs, const ks_tensors* rival_inputs,
                                int iters, const int32_t* cancel, double* out_ips, double* out_rival_ips, char** err) {
  using namespace ks_ort;
  auto fail = [&](const std::string& text) {
    set_err(err, "contention probe: ", text.c_str());
    return KS_ERROR;
  };
  const auto& s = *static_cast<Session*>(session);
  const auto& r = *static_cast<Session*>(rival);
  std::atomic<bool> stop{false}, failed{false};
  std::atomic<int64_t> runs{0};
  std::vector<ValuePtr> rival_values;
  std::thread rival_thread;
  try {
    rival_values = make_inputs(r, rival_inputs, 0, rival_inputs ? rival_inputs->count : 0);
    // One run before the thread starts warms up the rival and reports an unusable one early, while
    // returning is still simple.
    run_once(r, rival_values);
    // The thread uses local variables by reference, so from here on no path may return before the
    // join below.
    rival_thread = std::thread([&] {
      try {
        while (!stop.load()) {
          run_once(r, rival_values);
          runs.fetch_add(1);
        }
      } catch (...) {
        failed.exchange(true);
      }
    });
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  bool stopped = false;
  double secs = 0;
  int64_t rival_runs = 0;
  std::string error;
  bool errored = false;
  {
    std::vector<ValuePtr> values;
    try {
      values = make_inputs(s, inputs, 0, inputs ? inputs->count : 0);
      // The warm-up run already happens under the rival's load, but before the clock starts.
      run_once(s, values);
      // Rival runs finished before this point do not count: a base of 7 and a final count of 57
      // give 50 runs, which over 2 seconds is a rate of 25.
      const int64_t base = runs.load();
      const auto t0 = Clock::now();
      for (int i = 0; i < iters; ++i) {
        if (stopRequested(cancel)) {
          stopped = true;
          break;
        }
        run_once(s, values);
      }
      const auto t1 = Clock::now();
      secs = seconds(t0, t1);
      rival_runs = runs.load() - base;
    } catch (const std::exception& e) {
      errored = true;
      // An exception with an empty text still gets a readable message.
      error = *e.what() ? e.what() : "unknown error";
    } catch (...) {
      errored = true;
      error = "unknown error";
    }
  }
  // Reached on success, cancellation and error alike. The rival finishes its current run before it
  // sees the flag, so the join may take that long.
  stop.exchange(true);
  rival_thread.join();

  if (errored) return fail(error);
  if (stopped) return KS_CANCELLED;
  // A rival that failed left the session without load for part of the time, so the measured rate
  // is discarded.
  if (failed.load()) return fail("the rival session failed");
  if (secs <= 0) return fail("no time measured");
  *out_ips = static_cast<double>(iters) / secs;
  *out_rival_ips = static_cast<double>(rival_runs) / secs;
  return KS_OK;
}

}  // extern "C"
