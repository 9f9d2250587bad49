/*
 * Times repeated inferences of one session over k rotating input sets and hands the times, plus
 * output copies of chosen iterations, across a C interface. A plain inference first reveals the
 * output shapes; tensors of those shapes are then bound once and overwritten by each later run,
 * which is why wanted outputs are copied between timed calls. Results stay in C++ owners while the
 * loop runs and move to C buffers at the end, so a stop or an error leaves the result pointers
 * untouched.
 */
#include "backends/ort/timed_loop.h"

#include "backends/common/ks_backend.h"
#include "backends/ort/interop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace ks_ort {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2; a missing key or another kind of value
// gives the fallback. NaN makes the negated comparison below true and becomes the smallest int.
int configInt(const ksjson::Value& v, const char* key, int fallback) {
  const ksjson::Value* m = v.get(key);
  if (!m || m->kind != ksjson::Value::kNumber) return fallback;
  double d = std::trunc(m->number);
  // Out-of-range values clamp instead of overflowing the conversion.
  if (!(d >= std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (d > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(d);
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e9;
}

// Returns raw outputs in the order of output_names, which the caller must release; the null slots
// ask the runtime to allocate them. Inputs must follow the order of input_names, since values and
// names are paired by position.
std::vector<OrtValue*> runAll(const Session& s, const std::vector<ValuePtr>& inputs) {
  const OrtApi& api = ort();
  std::vector<const OrtValue*> in;
  in.reserve(inputs.size());
  for (const auto& v : inputs) in.push_back(v.get());
  const auto in_names = cstrs(s.input_names);
  const auto out_names = cstrs(s.output_names);
  std::vector<OrtValue*> out(s.output_names.size(), nullptr);
  OrtStatus* st = api.Run(s.session, nullptr, in_names.data(), in.data(), in.size(), out_names.data(),
                          out_names.size(), out.data());
  // check throws, so outputs the failed run had already filled in are released first.
  if (st) {
    for (OrtValue* p : out)
      if (p) api.ReleaseValue(p);
    check(st);
  }
  return out;
}

// A new tensor of the same element type and shape as src, its contents unset.
ValuePtr emptyLike(OrtAllocator* alloc, const OrtValue* src) {
  const OrtApi& api = ort();
  TensorTypeAndShapeInfoPtr info;
  check(api.GetTensorTypeAndShape(src, info.out()));
  ONNXTensorElementDataType type;
  check(api.GetTensorElementType(info.get(), &type));
  size_t n = 0;
  check(api.GetDimensionsCount(info.get(), &n));
  std::vector<int64_t> dims(n, -1);
  if (n) check(api.GetDimensions(info.get(), dims.data(), n));
  ValuePtr t;
  check(api.CreateTensorAsOrtValue(alloc, dims.data(), n, type, t.out()));
  return t;
}

ValuePtr copyTensor(OrtAllocator* alloc, const OrtValue* src) {
  const OrtApi& api = ort();
  ValuePtr dst = emptyLike(alloc, src);
  size_t bytes = 0;
  check(api.GetTensorSizeInBytes(src, &bytes));
  if (bytes) {
    const void* from = nullptr;
    void* to = nullptr;
    check(api.GetTensorData(src, &from));
    check(api.GetTensorMutableData(dst.get(), &to));
    std::memcpy(to, from, bytes);
  }
  return dst;
}

struct LoopResult {
  std::vector<double> times;
  std::vector<std::pair<int, std::vector<ValuePtr>>> captures;
};

// Returns false when stopped (flag or callback).
bool timedLoop(const Session& s, const ks_tensors* inputs, int k, const TimedLoopConfig& cfg, const int* capture_iters,
               int n_capture, const int32_t* cancel, int (*progress)(void*, double), void* user, LoopResult& r) {
  const OrtApi& api = ort();
  // Six tensors with k = 2 give 3 per set, starting at 0 and 3. k must be above zero, which the
  // exported call checks first.
  const int per = (inputs ? inputs->count : 0) / k;
  std::vector<std::vector<ValuePtr>> sets;
  sets.reserve(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) sets.push_back(make_inputs(s, inputs, i * per, per));

  // Shape probe: its outputs give the bound tensors' types and shapes, and live to the end.
  std::vector<OrtValue*> probe_raw = runAll(s, sets[0]);
  std::vector<ValuePtr> probe;
  for (OrtValue* p : probe_raw) probe.emplace_back(p);

  OrtAllocator* alloc = nullptr;
  check(api.GetAllocatorWithDefaultOptions(&alloc));
  IoBindingPtr binding;
  check(api.CreateIoBinding(s.session, binding.out()));
  std::vector<ValuePtr> bound;
  // The tensors take their shapes from set 0, so the other sets must give outputs of the same
  // shapes.
  for (size_t o = 0; o < probe.size(); ++o) {
    ValuePtr t = emptyLike(alloc, probe[o].get());
    check(api.BindOutput(binding.get(), s.output_names[o].c_str(), t.get()));
    bound.push_back(std::move(t));
  }

  const auto in_names = cstrs(s.input_names);
  // Binding the set that is already bound changes nothing but costs the runtime work on its next run, which
  // would land inside the timed call; so a set is bound only when the rotation moves to another one.
  int bound_set = -1;
  auto bindSet = [&](int index) {
    if (index == bound_set) return;
    const std::vector<ValuePtr>& set = sets[static_cast<size_t>(index)];
    for (size_t j = 0; j < set.size(); ++j) check(api.BindInput(binding.get(), in_names[j], set[j].get()));
    bound_set = index;
  };

  // Warm-up goes through the same binding but records no times. With 10 warm-up runs and k = 3 the
  // last one uses set 0, which the first timed run then finds already bound.
  for (int w = 0; w < cfg.warmup_iters; ++w) {
    bindSet(w % k);
    check(api.RunWithBinding(s.session, nullptr, binding.get()));
  }

  r.times.reserve(1024);
  double last_fraction = 0.0;
  const Clock::time_point t0 = Clock::now();
  for (;;) {
    if (cancel && *static_cast<const volatile int32_t*>(cancel) != 0) return false;
    const int i = static_cast<int>(r.times.size());
    bindSet(i % k);
    // Only the run lies between the two clock readings: binding comes before, and the status
    // check, captures and progress call come after.
    const Clock::time_point t1 = Clock::now();
    OrtStatus* st = api.RunWithBinding(s.session, nullptr, binding.get());
    const Clock::time_point t2 = Clock::now();
    check(st);
    r.times.push_back(seconds(t1, t2));

    // Captures come out in iteration order whatever the order of capture_iters. An index listed
    // twice is copied twice, and one the loop never reaches gives nothing.
    for (int c = 0; c < n_capture; ++c) {
      if (capture_iters[c] != i) continue;
      std::vector<ValuePtr> copies;
      for (const auto& b : bound) copies.push_back(copyTensor(alloc, b.get()));
      r.captures.emplace_back(i, std::move(copies));
    }

    const double n = static_cast<double>(r.times.size());
    const double elapsed = seconds(t0, t2);
    // Reaching max_iters ends the loop at once; otherwise both minimums must hold. With the
    // defaults, 1 ms runs go on to about 4000 to fill the 4 seconds, while 1 s runs go on to 30.
    // The test follows a run, so times has at least one entry on success.
    if (n >= cfg.max_iters || (n >= cfg.min_iters && elapsed >= cfg.min_seconds)) return true;
    if (progress) {
      double f;
      if (cfg.min_seconds > 0)
        f = std::min(1.0, std::max(n / cfg.min_iters, elapsed / cfg.min_seconds));
      else
        f = n / cfg.min_iters > 0 ? std::min(1.0, n / cfg.min_iters) : 0.0;
      if (f - last_fraction >= 0.02) {
        if (progress(user, f) != 0) return false;
        last_fraction = f;
      }
    }
  }
}

}  // namespace

bool parse_loop_config(const char* text, TimedLoopConfig& out) {
  bool ok = false;
  ksjson::Value v = ksjson::parse(text ? text : "{}", &ok);
  if (!ok) return false;
  // Starts from the defaults and assigns out last, so a failed parse leaves out untouched.
  TimedLoopConfig c;
  c.warmup_iters = configInt(v, "warmup_iters", c.warmup_iters);
  c.min_iters = configInt(v, "min_iters", c.min_iters);
  c.max_iters = configInt(v, "max_iters", c.max_iters);
  c.min_seconds = v.num("min_seconds", c.min_seconds);
  out = c;
  return true;
}

void run_once(const Session& s, const std::vector<ValuePtr>& inputs) {
  const OrtApi& api = ort();
  for (OrtValue* p : runAll(s, inputs)) api.ReleaseValue(p);
}

}  // namespace ks_ort

// On KS_OK the caller owns the results and frees the times and index text with ks_free and the
// tensors with ks_tensors_free.
extern "C" int ks_session_timed_loop(void* session, const ks_tensors* inputs, int k, const char* config_json,
                                     const int* capture_iters, int n_capture, const int32_t* cancel,
                                     ks_progress_fn progress, void* user, double** out_times, int* out_count,
                                     char** out_index_json, ks_tensors** out_captured, char** err) {
  using namespace ks_ort;
  TimedLoopConfig cfg;
  if (!parse_loop_config(config_json, cfg)) {
    set_err(err, "timed loop: malformed config JSON");
    return KS_BAD_LOOP;
  }
  if (k <= 0) {
    ksc::set_err_from(err, [k] { return "timed loop: no input sets (k = " + std::to_string(k) + ")"; });
    return KS_BAD_LOOP;
  }
  ks_tensors* list = nullptr;
  double* times = nullptr;
  return ksc::guarded(err, static_cast<int>(KS_ERROR), {"timed loop: "}, [&]() -> int {
    auto& s = *static_cast<Session*>(session);
    keep_first_inputs(s, inputs, 0, (inputs ? inputs->count : 0) / k);
    LoopResult r;
    // A null capture_iters or a negative count becomes a count of 0, so the loop never reads the
    // array.
    if (!timedLoop(s, inputs, k, cfg, capture_iters, capture_iters && n_capture > 0 ? n_capture : 0, cancel, progress, user, r))
      return KS_CANCELLED;
    if (progress) progress(user, 1.0);

    list = static_cast<ks_tensors*>(std::calloc(1, sizeof(ks_tensors)));
    if (!list) throw std::bad_alloc();
    ksjson::Writer index('[');
    std::vector<OrtValue*> gathered;
    std::vector<std::string> names;
    // first is an entry's offset in the flat tensor list, taken before its own outputs are added.
    // Captures at iterations 0 and 5 with two outputs each give first 0, count 2 and first 2,
    // count 2.
    for (const auto& [iter, copies] : r.captures) {
      index.open('{');
      index.key("iter");
      index.integer(iter);
      index.key("first");
      index.integer(static_cast<int64_t>(gathered.size()));
      index.key("count");
      index.integer(static_cast<int64_t>(copies.size()));
      index.close('}');
      for (size_t o = 0; o < copies.size(); ++o) {
        gathered.push_back(copies[o].get());
        names.push_back(s.output_names[o]);
      }
    }
    index.close(']');
    write_outputs(names, gathered, list);
    times = static_cast<double*>(std::malloc(r.times.size() * sizeof(double)));
    if (!times) throw std::bad_alloc();
    std::memcpy(times, r.times.data(), r.times.size() * sizeof(double));
    // The cleanup does not cover index_text, so nothing after this step may throw.
    char* index_text = dup(index.out);
    *out_times = times;
    *out_count = static_cast<int>(r.times.size());
    *out_index_json = index_text;
    *out_captured = list;
    return KS_OK;
  }, [&]() noexcept {
    std::free(times);
    ks_tensors_free(list, 1);
  });
}
