/*
 * Runs a session's predictions, timed loops and probes through a backend library's C functions and
 * turns the results into host values. A native call obtains the handle, which throws once the
 * session is closed, writes its inputs into C records held by a NativeScope, and hands the
 * returned status to _check. Outputs the library allocated are released by small guard structs,
 * also when a check throws. Timed loops and both probes run inside _withStop, which supplies the
 * flag passed to the native code.
 */
#include "engine/binding/ffi_session.h"

#include <limits>
#include <stdexcept>

#include "core/measure/failures.h"
#include "core/model/stopped.h"
#include "engine/binding/ffi_backend.h"
#include "engine/binding/native_backend_error.h"
#include "engine/binding/native_scope.h"
#include "engine/binding/native_stop_flag.h"
#include "engine/binding/tensor_bridge.h"

namespace ks {

namespace {

int toCInt(int64_t v, const char* what) {
  // The range is tested at 64 bits before the cast narrows it: with a 32-bit int, a value of
  // 3000000000 throws here instead of reaching the library as a negative number.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(std::string(what) + " " + std::to_string(v) + " does not fit a C int");
  }
  return static_cast<int>(v);
}

// Frees a prediction's output items (the record itself is host memory) when the library filled any.
struct OutputItems {
  KestrumEngineBindings& bindings;
  ks_tensors& list;
  ~OutputItems() {
    if (list.items != nullptr) bindings.ks_tensors_free(&list, 0);
  }
};

// The library's out-memory of a timed loop, released however reading it ends.
struct LoopOutputs {
  KestrumEngineBindings& bindings;
  double* times = nullptr;
  int count = 0;
  char* index = nullptr;
  ks_tensors* captured = nullptr;
  char* err = nullptr;
  ~LoopOutputs() {
    if (times) bindings.ks_free(times);
    if (index) bindings.ks_free(index);
    // Here the library allocated the record too, so the 1 has it freed along with its items.
    if (captured) bindings.ks_tensors_free(captured, 1);
    if (err) bindings.ks_free(err);
  }
};

// Borrowed pointers to timedLoop's own parameters; a null one means the caller gave no such
// function. They must not be used after the native loop returns.
struct ProgressHooks {
  const ProgressFn* progress;
  const StopCheck* stopCheck;
};

// Called by the library on the measuring thread; nothing may be thrown back through the C frames.
int ksProgressTrampoline(void* user, double fraction) {
  auto* hooks = static_cast<ProgressHooks*>(user);
  try {
    // Progress is reported first, so the caller still sees the fraction at which it then asks for
    // a stop. The result is 1 for a stop and 0 to go on.
    if (hooks->progress && *hooks->progress) (*hooks->progress)(fraction);
    return hooks->stopCheck && *hooks->stopCheck && (*hooks->stopCheck)() ? 1 : 0;
  } catch (...) {
    // An exception from either function is swallowed and becomes a stop request; its message does
    // not reach the caller of timedLoop.
    return 1;
  }
}

int64_t intField(const Json& entry, const char* key) {
  const Json* v = entry.find(key);
  if (v == nullptr || !v->isInt()) {
    throw NativeBackendError(std::string("timed loop: capture index entry lacks an integer \"") + key + "\"");
  }
  return v->asInt();
}

}  // namespace

FfiSession::FfiSession(FfiBackend& backend, void* handle, JsonObject io)
    : backend_(backend), handle_(handle), io_(std::move(io)) {}

void* FfiSession::handle() const {
  if (handle_ == nullptr) throw StateError("session closed");
  return handle_;
}

NDArrayMap FfiSession::prepare(const NDArrayMap& inputs) {
  std::vector<std::pair<std::string, std::string>> types;
  if (const Json* list = io_.find("inputs"); list && list->isArray()) {
    for (const Json& spec : list->asArray()) {
      const Json* name = spec.find("name");
      const Json* dtype = spec.find("dtype");
      if (name && name->isString() && dtype && dtype->isString()) types.emplace_back(name->asString(), dtype->asString());
    }
  }
  auto wantedType = [&](const std::string& name) -> const std::string* {
    const std::string* found = nullptr;
    for (const auto& [n, t] : types)
      if (n == name) found = &t;  // a later description of the same name wins, as in a map
    return found;
  };
  NDArrayMap out;
  for (const auto& [name, array] : inputs) {
    const std::string* want = wantedType(name);
    // An array that already has the described type skips the conversion. With x described as
    // float32, a float64 x is converted, while an input without a description passes through.
    if (want && *want != array.dtype().name()) {
      try {
        out.set(name, array.astype(DType::byName(*want)));
        continue;
      } catch (const std::invalid_argument&) {
        // not a host type ("unsupported"): leave the input as it is
      }
    }
    out.set(name, array);
  }
  return out;
}

void FfiSession::_check(int status, char*& errorCell, const std::string& op) {
  if (status == 0) return;
  std::string message;
  if (errorCell != nullptr) {
    char* cell = errorCell;
    // The cell is emptied before _take frees the text, so a guard that still holds the cell, such
    // as LoopOutputs, does not free it a second time.
    errorCell = nullptr;
    message = backend_._take(cell);
  } else {
    message = op + " failed (" + std::to_string(status) + ")";
  }
  // Tested only after the message was taken: Stopped carries no text, but the library's buffer
  // must be freed, and a plain local cell as in predict has no guard to do it.
  if (status == 3) throw Stopped();
  if (status == 2) throw UnsupportedOperation(message);
  throw NativeBackendError(message);
}

NDArrayMap FfiSession::predict(const NDArrayMap& inputs) {
  void* h = handle();
  NativeScope scope;
  auto* in = scope.cells<ks_tensors>(1);
  _writeTensors(scope, {inputs}, *in);
  auto* out = scope.cells<ks_tensors>(1);
  char* err = nullptr;
  KestrumEngineBindings& b = backend_.bindings();
  const int status = b.ks_session_predict(h, in, out, &err);
  // Set up before _check so that items filled by a failed call are freed when _check throws; on
  // success the result map is built before the guard runs.
  OutputItems items{b, *out};
  _check(status, err, "predict");
  return _readTensors(out->items, 0, out->count);
}

std::vector<NDArrayMap> FfiSession::predictBatch(const std::vector<NDArrayMap>& inputSets) {
  void* h = handle();
  NativeScope scope;
  auto* in = scope.cells<ks_tensors>(1);
  _writeTensors(scope, inputSets, *in);
  auto* out = scope.cells<ks_tensors>(1);
  char* err = nullptr;
  KestrumEngineBindings& b = backend_.bindings();
  const int status = b.ks_session_predict_batch(h, in, toCInt(static_cast<int64_t>(inputSets.size()), "batch"),
                                                out, &err);
  OutputItems items{b, *out};
  _check(status, err, "predict_batch");
  std::vector<NDArrayMap> maps;
  // An empty batch still reaches the library with batch 0, but must leave here because the
  // division below would be by zero.
  if (inputSets.empty()) return maps;
  // Outputs come back as one flat list, set after set: 6 items for 3 sets give per = 2, so set 1
  // reads items 2 and 3.
  const int64_t per = out->count / static_cast<int64_t>(inputSets.size());
  for (size_t i = 0; i < inputSets.size(); ++i) maps.push_back(_readTensors(out->items, i * per, per));
  return maps;
}

bool FfiSession::supportsBatch() const {
  const Json* v = io_.find("supports_batch");
  return v && v->isBool() && v->asBool();
}

bool FfiSession::supportsConcurrency() const {
  const Json* v = io_.find("supports_concurrency");
  // Concurrency is opt-out, the reverse of supportsBatch: only an explicit false turns it off, and
  // a missing entry counts as yes.
  return !(v && v->isBool() && !v->asBool());
}

std::string FfiSession::timer() const {
  const Json* v = io_.find("timer");
  return v && v->isString() ? v->asString() : std::string("native");
}

void FfiSession::_withStop(const std::function<void(const int32_t* flag)>& body) {
  if (const auto& shared = backend_.stopFlag(); shared && shared->pointer()) {
    body(shared->pointer());
    return;
  }
  NativeStopFlag own = NativeStopFlag::allocate();  // disposed on every way out
  body(own.pointer());
}

// The minimum comes before the maximum here, while timedLoop takes maxIters first; both are
// int64_t, so swapped arguments would compile unnoticed.
std::string FfiSession::loopConfig(int64_t warmupIters, double minSeconds, int64_t minIters, int64_t maxIters) {
  return Json::object({{"warmup_iters", warmupIters},
                       {"min_seconds", minSeconds},
                       {"min_iters", minIters},
                       {"max_iters", maxIters}})
      .dump();
}

TimedLoopResult FfiSession::timedLoop(const std::vector<NDArrayMap>& inputSets, const std::vector<int64_t>& keep,
                                      int64_t maxIters, int64_t minIters, ProgressFn progress, double minSeconds,
                                      StopCheck stopCheck, int64_t warmupIters) {
  if (stopCheck && stopCheck()) throw Stopped();
  TimedLoopResult result;
  _withStop([&](const int32_t* flag) {
    void* h = handle();
    NativeScope scope;
    auto* in = scope.cells<ks_tensors>(1);
    _writeTensors(scope, inputSets, *in);
    const int k = toCInt(static_cast<int64_t>(inputSets.size()), "input set count");
    char* config = scope.text(loopConfig(warmupIters, minSeconds, minIters, maxIters));
    int* capture = scope.cells<int>(keep.size());
    for (size_t i = 0; i < keep.size(); ++i) capture[i] = toCInt(keep[i], "kept iteration");
    const int nCapture = toCInt(static_cast<int64_t>(keep.size()), "kept iteration count");

    ProgressHooks hooks{progress ? &progress : nullptr, stopCheck ? &stopCheck : nullptr};
    const bool withCallback = progress || stopCheck;
    KestrumEngineBindings& b = backend_.bindings();
    LoopOutputs outs{b};
    const int status = b.ks_session_timed_loop(h, in, k, config, capture, nCapture, flag,
                                               withCallback ? &ksProgressTrampoline : nullptr,
                                               withCallback ? &hooks : nullptr, &outs.times, &outs.count,
                                               &outs.index, &outs.captured, &outs.err);
    if (status != 0) {
      // Nothing but the message is read of a failed loop; whatever else it left is freed unread.
      _check(status, outs.err, "timed_loop");
    }
    // A zero count may come with a null times pointer; a positive count needs a real array, as the
    // assign below reads that many doubles.
    if (outs.count < 0 || (outs.count > 0 && outs.times == nullptr)) {
      throw NativeBackendError("timed loop: malformed latency list from the backend");
    }
    result.latencies.assign(outs.times, outs.times + outs.count);
    const Json index = Json::parse(outs.index ? std::string(outs.index) : std::string("[]"));
    if (!index.isArray()) throw NativeBackendError("timed loop: capture index is not a JSON array");
    const int64_t available = outs.captured ? outs.captured->count : 0;
    for (const Json& entry : index.asArray()) {
      const int64_t iter = intField(entry, "iter"), first = intField(entry, "first"),
                    count = intField(entry, "count");
      // With 5 captured tensors, first 3 and count 2 reads items 3 and 4; first 4 with count 2
      // would reach item 5 and is refused.
      if (first < 0 || count < 0 || first + count > available) {
        throw NativeBackendError("timed loop: capture index entry outside the captured outputs");
      }
      result.kept[iter] = _readTensors(outs.captured->items, first, count);
    }
  });
  return result;
}

std::optional<double> FfiSession::concurrencyIps(const NDArrayMap& inputs, int64_t streams,
                                                 int64_t itersPerStream, StopCheck stopCheck) {
  // The probe receives no callback, so stopCheck is consulted just this once; from here on only
  // the flag carries a stop request to the library.
  if (stopCheck && stopCheck()) throw Stopped();
  std::optional<double> out;
  _withStop([&](const int32_t* flag) {
    void* h = handle();
    NativeScope scope;
    auto* in = scope.cells<ks_tensors>(1);
    _writeTensors(scope, {inputs}, *in);
    auto* value = scope.cells<double>(1);
    char* err = nullptr;
    KestrumEngineBindings& b = backend_.bindings();
    const int status = b.ks_session_concurrency_probe(h, in, toCInt(streams, "streams"),
                                                      toCInt(itersPerStream, "iterations per stream"), flag, value,
                                                      &err);
    // Status 2 is handled before _check, which would throw UnsupportedOperation: here an
    // unsupported probe yields an empty result. The message goes unread but must still be freed.
    if (status == 2) {
      if (err) b.ks_free(err);
      return;
    }
    _check(status, err, "concurrency probe");
    out = *value;
  });
  return out;
}

std::optional<std::pair<double, double>> FfiSession::contentionIps(Session& rival, const NDArrayMap& inputs,
                                                                   const NDArrayMap& rivalInputs, int64_t iters,
                                                                   StopCheck stopCheck) {
  if (stopCheck && stopCheck()) throw Stopped();
  // Both handles go into one native call, so the rival must be an FfiSession as well; another kind
  // of Session is refused before inputs are written.
  auto* other = dynamic_cast<FfiSession*>(&rival);
  if (other == nullptr) throw std::invalid_argument("contention probe: the rival is not a backend library session");
  std::optional<std::pair<double, double>> out;
  _withStop([&](const int32_t* flag) {
    void* h = handle();
    void* r = other->handle();
    NativeScope scope;
    auto* in = scope.cells<ks_tensors>(1);
    _writeTensors(scope, {inputs}, *in);
    auto* rivalIn = scope.cells<ks_tensors>(1);
    _writeTensors(scope, {rivalInputs}, *rivalIn);
    auto* ips = scope.cells<double>(1);
    auto* rivalIps = scope.cells<double>(1);
    char* err = nullptr;
    KestrumEngineBindings& b = backend_.bindings();
    const int status =
        b.ks_session_contention_probe(h, r, in, rivalIn, toCInt(iters, "iterations"), flag, ips, rivalIps, &err);
    // As in concurrencyIps, unsupported means no value rather than an exception; other failures, a
    // stop included, go through _check and throw.
    if (status == 2) {
      if (err) b.ks_free(err);
      return;
    }
    _check(status, err, "contention probe");
    out = std::make_pair(*ips, *rivalIps);
  });
  return out;
}

void FfiSession::close() {
  if (handle_ == nullptr) return;
  void* h = handle_;
  // Cleared before the native close, so a repeated close does nothing and handle() throws from now
  // on, even if the call below throws.
  handle_ = nullptr;
  backend_.bindings().ks_session_close(h);
}

}  // namespace ks
