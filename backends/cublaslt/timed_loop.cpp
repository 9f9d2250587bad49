/*
 * Measures how long one run of the chain takes, over and over, on inputs prepared in advance.
 * timed_loop checks the call, encodes each input set into its own host buffer, warms up, then
 * times single chains until the count and time limits are met, copying the output of the
 * iterations asked for. Decoding the captures and building their JSON index wait until the timing
 * is over. Results are C allocations that pass to the caller only when the whole call succeeds;
 * until then local owners free them.
 */
#include "backends/cublaslt/timed_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "backends/cublaslt/boundary.h"
#include "backends/cublaslt/chain.h"

namespace ks_lt {

namespace {

using Clock = std::chrono::steady_clock;

// A missing, non-numeric or NaN member leaves the default in place. The clamp comes before the
// cast because converting an out-of-range double to an integer is undefined: 2.9 becomes 2 and
// 1e12 becomes 2147483647.
void read_int(const ksjson::Value& v, const char* key, int32_t& out) {
  const ksjson::Value* m = v.get(key);
  if (m == nullptr || m->kind != ksjson::Value::kNumber || std::isnan(m->number)) return;
  const double t = std::trunc(m->number);
  out = static_cast<int32_t>(std::clamp(t, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                        static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Polled before each chain, so a chain already running is finished first. A null pointer means the
// loop cannot be stopped this way.
bool stopped(const int32_t* cancel) { return cancel != nullptr && *cancel != 0; }

// The captured list: freed with its pieces unless released to the caller.
struct CapturedList {
  ks_tensors* list = nullptr;
  ~CapturedList() {
    if (list == nullptr) return;
    // Pieces not yet made are null from calloc, and free ignores null.
    for (int32_t i = 0; i < list->count; ++i) {
      std::free(list->items[i].name);
      std::free(list->items[i].shape);
      std::free(list->items[i].data);
    }
    std::free(list->items);
    std::free(list);
  }
};

ks_tensors* build_captured(const Session& s, const std::vector<std::pair<int64_t, std::vector<unsigned char>>>& caps,
                           std::string& index) {
  CapturedList owner;
  owner.list = static_cast<ks_tensors*>(std::calloc(1, sizeof(ks_tensors)));
  if (owner.list == nullptr) throw std::bad_alloc();
  // Asks for at least one element, since calloc of zero may answer null and would look like a
  // failed allocation.
  owner.list->items = static_cast<ks_tensor*>(std::calloc(std::max<size_t>(1, caps.size()), sizeof(ks_tensor)));
  if (owner.list->items == nullptr) throw std::bad_alloc();
  ksjson::Writer w('[');
  for (size_t j = 0; j < caps.size(); ++j) {
    // Counted first, so a failure part-way frees the pieces already made.
    owner.list->count = static_cast<int32_t>(j + 1);
    fill_output(s, decode_output(s, caps[j].second.data()), owner.list->items[j]);
    w.open('{');
    w.key("iter");
    w.integer(caps[j].first);
    w.key("first");
    w.integer(static_cast<int64_t>(j));
    w.key("count");
    w.integer(1);
    w.close('}');
  }
  w.close(']');
  index = w.out;
  // Leaves the owner holding null, so its destructor does not free the list being returned.
  return std::exchange(owner.list, nullptr);
}

}  // namespace

LoopConfig loop_config(const ksjson::Value& v) {
  LoopConfig c;
  read_int(v, "warmup_iters", c.warmup_iters);
  read_int(v, "min_iters", c.min_iters);
  read_int(v, "max_iters", c.max_iters);
  if (const ksjson::Value* m = v.get("min_seconds"); m && m->kind == ksjson::Value::kNumber) c.min_seconds = m->number;
  return c;
}

double loop_fraction(const LoopConfig& c, int64_t count, double elapsed) {
  const double by_count = static_cast<double>(count) / c.min_iters;
  double f = c.min_seconds <= 0 ? (by_count > 0 ? by_count : 0.0) : std::max(by_count, elapsed / c.min_seconds);
  // With min_iters at 0 the division gives infinity, which the cap below turns into 1. A count of
  // 0 as well gives NaN, which std::min would let through.
  if (std::isnan(f)) f = 0.0;
  return std::min(f, 1.0);
}

int timed_loop(Session& s, const LoopCall& call, LoopResult& result, std::string& message) {
  bool ok = false;
  const ksjson::Value parsed = ksjson::parse(call.config_json ? call.config_json : "{}", &ok);
  if (!ok) {
    message = "timed loop: malformed config JSON";
    return KS_BAD_LOOP;
  }
  if (call.k < 1 || call.inputs == nullptr || call.inputs->count != call.k || call.inputs->items == nullptr) {
    message = "timed loop: one input per set expected";
    return KS_BAD_LOOP;
  }
  const LoopConfig c = loop_config(parsed);
  std::vector<std::unique_ptr<HostBuf>> sets;
  for (int i = 0; i < call.k; ++i) {
    sets.push_back(std::make_unique<HostBuf>());
    sets.back()->alloc(s.drv, s.act_bytes);
    encode_into(s, call.inputs->items[i], sets.back()->data);
  }
  HostBuf output;
  output.alloc(s.drv, s.act_bytes);
  for (int32_t w = 0; w < c.warmup_iters; ++w) {
    if (stopped(call.cancel)) return KS_CANCELLED;
    // Input sets take turns: with k = 3 the order is 0, 1, 2, 0 and so on.
    run_chain(s, s.algo, sets[w % call.k]->data, output.data);
  }
  std::vector<double> times;
  times.reserve(1024);
  std::vector<std::pair<int64_t, std::vector<unsigned char>>> captured;
  const auto start = Clock::now();
  double last = 0;
  for (;;) {
    if (stopped(call.cancel)) return KS_CANCELLED;
    const int64_t n = static_cast<int64_t>(times.size());
    const auto t0 = Clock::now();
    run_chain(s, s.algo, sets[n % call.k]->data, output.data);
    const auto t1 = Clock::now();
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
    // Copied after t1, so a capture does not lengthen its own iteration, though it adds to the
    // elapsed time of later ones. An index listed twice is captured twice, and one the loop does
    // not reach yields nothing.
    for (int i = 0; i < call.n_capture && call.capture_iters; ++i)
      if (call.capture_iters[i] == n) captured.emplace_back(n, std::vector<unsigned char>(output.data, output.data + s.act_bytes));
    const int64_t count = n + 1;
    const double elapsed = std::chrono::duration<double>(t1 - start).count();
    // max_iters wins over both minimums. With the defaults, 30 iterations done in 1 second go on
    // until 4 seconds have passed or 20000 iterations are reached. The test follows the chain, so
    // at least one iteration runs even when max_iters is 0.
    if (count >= c.max_iters || (count >= c.min_iters && elapsed >= c.min_seconds)) break;
    if (call.progress) {
      const double fraction = loop_fraction(c, count, elapsed);
      // Reports only after an advance of 0.02 since the last report, which keeps the callback from
      // running after every short chain.
      if (fraction - last >= 0.02) {
        if (call.progress(call.user, fraction) != 0) return KS_CANCELLED;
        last = fraction;
      }
    }
  }
  // The answer is ignored here, because the measurement is already complete.
  if (call.progress) call.progress(call.user, 1.0);
  std::string index;
  CapturedList list;
  list.list = build_captured(s, captured, index);
  auto* copy = static_cast<double*>(std::malloc(std::max<size_t>(1, times.size()) * sizeof(double)));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, times.data(), times.size() * sizeof(double));
  char* index_text = nullptr;
  // copy is a raw pointer without an owner, so it must be freed by hand if dup throws.
  try {
    index_text = dup(index);
  } catch (...) {
    std::free(copy);
    throw;
  }
  // Nothing below can throw, so the caller gets either a full result or none.
  result.times = copy;
  result.count = static_cast<int>(times.size());
  result.index_json = index_text;
  result.captured = std::exchange(list.list, nullptr);
  return KS_OK;
}

}  // namespace ks_lt
