/* A stand-in backend library for tests: it answers the sixteen functions of the backend C interface
 * with behaviour chosen per test, so measuring code runs without a GPU and without timing noise.
 * Built twice: libkestrum_fake.so exports the table getter ks_get_api_fake (the engine name is
 * "fake"), libkestrum_fake_plain.so exports the functions by name only. Not shipped.
 *
 * Behaviour comes from KS_FAKE_BACKEND (a JSON object) or, when that is unset, from the JSON file named
 * by KS_FAKE_BACKEND_FILE; nothing set means all defaults. Backend-level calls read it on every call; a
 * session reads it once, when it is opened. Keys (all optional):
 *   "name"          backend name (default "fake")
 *   "targets"       list of preset names and/or literal target objects (default ["cpu"]). Presets:
 *                   "cpu"; "npu" (an NPU plus an automatic target "auto" with options {"auto": true});
 *                   "dgpu2" (two identical discrete cards "gpu0" and "gpu1"); "igpu"
 *   "available"     0 makes ks_backend_available answer 0 (default 1 while there is a target)
 *   "reason"        raw text written to the reason cell when not available (default none)
 *   "versions"      object returned by ks_backend_versions (default {"fake": "1.0"})
 *   "versions_text" raw text returned instead (to test malformed reports)
 *   "open_error"    session_open answers NULL with this message; "open_null": true, NULL without one
 *   "io"            the input/output description (default: input "x" float32, output "y", batch and
 *                   concurrency supported, timer "fake"); "io_status": non-zero status of io_spec
 *   "latency_ms"    reported duration of every timed iteration (default 1.0); "latencies_ms": a list
 *                   used in turn. Nothing sleeps: the loop's clock is the sum of these durations, so
 *                   min_seconds is reached after a fixed, known number of iterations
 *   "output_rule"   "copy" (default: each output copies the set's first input), "iter" (an int64
 *                   tensor [iteration, input set] per output; predict counts calls as iterations),
 *                   "scalar" (a float32 tensor with no dimensions holding the iteration)
 *   "output_count"  outputs per input set (default 1), named "y", then "y1", "y2", ...
 *   "output_dtype_code"  writes this code into every output record (say 2, bfloat16)
 *   "batch_extra"   extra outputs appended by predict_batch
 *   "fail"          {"<op>": {"status": n, "message": text, "after": n, "leave_outputs": true}} with op one
 *                   of predict, predict_batch, timed_loop, concurrency, contention; the call answers the
 *                   status (without "message", no message); "after" lets the timed loop run that many
 *                   timed iterations first; "leave_outputs" leaves filled outputs behind on failure
 *   "stop_message"  message written with status 3 (default "stopped")
 *   "crash"         phase at which the process dies of SIGSEGV; "hang": phase at which it sleeps forever;
 *                   "stall": phase at which it waits until the stop flag is set, then answers 3.
 *                   Phases: targets, available, open, predict, predict_batch, warmup, timed (before timed
 *                   iteration "phase_iter", default 0), concurrency, contention, close
 *   "noise"         true: every call writes a line to stdout and to stderr
 *   "concurrency_ips", "contention_ips" ([own, rival]): probe answers (defaults derived from latency_ms)
 *   "placement"     object returned by ks_session_placement (default {"ep": "FakeEP"}); null: NULL
 * Test hooks: ks_fake_counter(name) reads a counter ("live" allocations handed out and not yet freed,
 * "sessions", "opens", "closes", "frees", "table_frees", "tensors_frees", "progress_calls"),
 * ks_fake_reset() zeroes them, ks_fake_last(key) gives what the last call received ("target_key",
 * "variant_json", "options_json", "config_json", "k", "capture", "progress_null", "cancel_null",
 * "inputs" [name, dtype, ndim, nbytes per record], "batch") as a static text.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/common/backend_table.h"
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ksjson::Value;

std::atomic<long> g_live{0}, g_sessions{0}, g_opens{0}, g_closes{0}, g_frees{0}, g_table_frees{0},
    g_tensors_frees{0}, g_progress_calls{0};

std::mutex g_last_mutex;
std::map<std::string, std::string> g_last;

void remember(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_last_mutex);
  g_last[key] = value;
}

// Every block handed to the host is counted, so a test can see what the host failed to free.
void* fake_alloc(size_t n) {
  void* p = std::calloc(n == 0 ? 1 : n, 1);
  if (!p) std::abort();
  g_live++;
  return p;
}

void fake_release(void* p) {
  if (!p) return;
  g_live--;
  std::free(p);
}

char* dup(const std::string& s) {
  char* p = static_cast<char*>(fake_alloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void set_err(char** err, const std::string& text) {
  if (err) *err = dup(text);
}

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string write(const Value& v) {
  std::string out;
  switch (v.kind) {
    case Value::kNull: return "null";
    case Value::kBool: return v.boolean ? "true" : "false";
    case Value::kNumber: {
      if (std::floor(v.number) == v.number && std::fabs(v.number) < 1e15) {
        return std::to_string(static_cast<long long>(v.number));
      }
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.number);
      return buf;
    }
    case Value::kString: return quote(v.text);
    case Value::kArray: {
      out = "[";
      for (size_t i = 0; i < v.items.size(); ++i) out += (i ? "," : "") + write(v.items[i]);
      return out + "]";
    }
    default: {
      out = "{";
      for (size_t i = 0; i < v.members.size(); ++i) {
        out += (i ? "," : "") + quote(v.members[i].first) + ":" + write(v.members[i].second);
      }
      return out + "}";
    }
  }
}

Value config() {
  std::string text;
  if (const char* inline_text = std::getenv("KS_FAKE_BACKEND")) {
    text = inline_text;
  } else if (const char* file = std::getenv("KS_FAKE_BACKEND_FILE")) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  if (text.empty()) return Value{};
  bool ok = false;
  Value v = ksjson::parse(text.c_str(), &ok);
  if (!ok || v.kind != Value::kObject) {
    std::fprintf(stderr, "fake backend: KS_FAKE_BACKEND is not a JSON object\n");
    std::abort();
  }
  return v;
}

std::string text_of(const Value& cfg, const char* key, const std::string& fallback) {
  const Value* v = cfg.get(key);
  return v && v->kind == Value::kString ? v->text : fallback;
}

bool flag(const Value& cfg, const char* key) {
  const Value* v = cfg.get(key);
  return v && v->kind == Value::kBool && v->boolean;
}

void noise(const Value& cfg, const char* what) {
  if (!flag(cfg, "noise")) return;
  std::fprintf(stdout, "fake backend says hello from %s\n", what);
  std::fflush(stdout);
  std::fprintf(stderr, "fake backend warning: %s\n", what);
  std::fflush(stderr);
}

// Crash or hang here when the configuration says so. Answers true when the call must stall until
// the stop flag is set.
bool phase(const Value& cfg, const std::string& name) {
  if (text_of(cfg, "crash", "") == name) {
    std::fflush(nullptr);
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    std::abort();
  }
  if (text_of(cfg, "hang", "") == name) {
    for (;;) ::sleep(1);
  }
  return text_of(cfg, "stall", "") == name;
}

// Waits until the flag is set (checked every millisecond); a NULL flag can never be set.
void stall(const int32_t* cancel) {
  for (;;) {
    if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Value preset(const std::string& json) { return ksjson::parse(json.c_str()); }

std::vector<Value> targets(const Value& cfg) {
  std::vector<Value> out;
  std::vector<Value> wanted;
  if (const Value* t = cfg.get("targets"); t && t->kind == Value::kArray) {
    wanted = t->items;
  } else {
    Value cpu;
    cpu.kind = Value::kString;
    cpu.text = "cpu";
    wanted.push_back(cpu);
  }
  for (const Value& w : wanted) {
    if (w.kind != Value::kString) {
      out.push_back(w);
      continue;
    }
    if (w.text == "cpu") {
      out.push_back(preset(R"({"key":"cpu","role":"cpu","name":"Fake CPU","precisions":["fp32","fp16"],"vendor":"Fake","options":{"ep":"FakeCPU"},"device":{"kind":"cpu","model":"Fake CPU 8-core","id":"cpu"}})"));
    } else if (w.text == "npu") {
      out.push_back(preset(R"({"key":"npu","role":"npu","name":"Fake NPU","precisions":["a8w8","fp16"],"vendor":"Fake","options":{"ep":"FakeNPU"},"device":{"kind":"npu","model":"Fake NPU 50","id":"npu0"}})"));
      out.push_back(preset(R"({"key":"auto","role":"npu","name":"Fake automatic","precisions":["fp32"],"vendor":"Fake","options":{"ep":"FakeAuto","auto":true},"device":{"kind":"npu","model":"Fake NPU 50","id":"npu0"}})"));
    } else if (w.text == "dgpu2") {
      for (int i = 0; i < 2; ++i) {
        std::string j = R"({"key":"gpu)" + std::to_string(i) + R"(","role":"gpu","name":"Fake GPU 16GB #)" +
                        std::to_string(i + 1) + R"(","precisions":["fp32","fp16"],"vendor":"Fake","options":{"ep":"FakeGPU","device_id":)" +
                        std::to_string(i) + R"(},"device":{"kind":"dgpu","model":"Fake GPU 16GB","id":"gpu)" +
                        std::to_string(i) + R"("}})";
        out.push_back(preset(j));
      }
    } else if (w.text == "igpu") {
      out.push_back(preset(R"({"key":"igpu","role":"gpu","name":"Fake iGPU","precisions":["fp32","fp16"],"vendor":"Fake","options":{"ep":"FakeGPU"},"device":{"kind":"igpu","model":"Fake iGPU","id":"igpu0"}})"));
    }
  }
  return out;
}

struct Failure {
  int status = 0;
  bool has_message = false;
  std::string message;
  long after = 0;
  bool leave_outputs = false;
};

Failure failure(const Value& cfg, const char* op) {
  Failure f;
  const Value* all = cfg.get("fail");
  const Value* one = all ? all->get(op) : nullptr;
  if (!one) return f;
  f.status = static_cast<int>(one->num("status", 1));
  if (const Value* m = one->get("message"); m && m->kind == Value::kString) {
    f.has_message = true;
    f.message = m->text;
  }
  f.after = static_cast<long>(one->num("after", 0));
  f.leave_outputs = flag(*one, "leave_outputs");
  return f;
}

int fail_with(const Failure& f, char** err) {
  if (f.has_message) set_err(err, f.message);
  return f.status;
}

struct Session {
  Value cfg;
  std::string target;
  long calls = 0;  // predictions so far, the iteration number of the "iter" rule
};

Session* as_session(void* s) { return static_cast<Session*>(s); }

std::string output_name(int i) { return i == 0 ? "y" : "y" + std::to_string(i); }

// Fills one record with the outputs of iteration `iter` of an input set.
void fill_output(const Session& s, ks_tensor& out, int index, const ks_tensor* first_input, long iter, long set) {
  const std::string rule = text_of(s.cfg, "output_rule", "copy");
  out.name = dup(output_name(index));
  if (rule == "iter") {
    out.dtype = KS_INT64;
    out.ndim = 1;
    out.shape = static_cast<int64_t*>(fake_alloc(sizeof(int64_t)));
    out.shape[0] = 2;
    auto* d = static_cast<int64_t*>(fake_alloc(2 * sizeof(int64_t)));
    d[0] = iter;
    d[1] = set;
    out.data = d;
    out.nbytes = 2 * sizeof(int64_t);
  } else if (rule == "scalar" || first_input == nullptr) {
    out.dtype = KS_FLOAT32;
    out.ndim = 0;
    out.shape = static_cast<int64_t*>(fake_alloc(sizeof(int64_t)));
    auto* d = static_cast<float*>(fake_alloc(sizeof(float)));
    *d = static_cast<float>(iter);
    out.data = d;
    out.nbytes = sizeof(float);
  } else {
    out.dtype = first_input->dtype;
    out.ndim = first_input->ndim;
    out.shape = static_cast<int64_t*>(fake_alloc(sizeof(int64_t) * (first_input->ndim > 0 ? first_input->ndim : 1)));
    for (int d = 0; d < first_input->ndim; ++d) out.shape[d] = first_input->shape[d];
    out.data = fake_alloc(static_cast<size_t>(first_input->nbytes));
    if (first_input->nbytes > 0) std::memcpy(out.data, first_input->data, static_cast<size_t>(first_input->nbytes));
    out.nbytes = first_input->nbytes;
  }
  if (const Value* code = s.cfg.get("output_dtype_code"); code && code->kind == Value::kNumber) {
    out.dtype = static_cast<int32_t>(code->number);
  }
}

int output_count(const Session& s) { return static_cast<int>(s.cfg.num("output_count", 1)); }

void free_items(ks_tensor* items, int count);

// Appends the outputs of one input set to a growing item array.
void append_outputs(const Session& s, std::vector<ks_tensor>& items, const ks_tensor* first_input, long iter,
                    long set) {
  for (int i = 0; i < output_count(s); ++i) {
    ks_tensor t{};
    fill_output(s, t, i, first_input, iter, set);
    items.push_back(t);
  }
}

ks_tensor* to_block(const std::vector<ks_tensor>& items) {
  auto* block = static_cast<ks_tensor*>(fake_alloc(sizeof(ks_tensor) * (items.empty() ? 1 : items.size())));
  for (size_t i = 0; i < items.size(); ++i) block[i] = items[i];
  return block;
}

void free_items(ks_tensor* items, int count) {
  if (!items) return;
  for (int i = 0; i < count; ++i) {
    fake_release(items[i].name);
    fake_release(items[i].shape);
    fake_release(items[i].data);
  }
  fake_release(items);
}

void remember_inputs(const ks_tensors* inputs) {
  std::string s = "[";
  for (int i = 0; inputs && i < inputs->count; ++i) {
    const ks_tensor& t = inputs->items[i];
    s += std::string(i ? "," : "") + "[\"" + (t.name ? t.name : "") + "\"," + std::to_string(t.dtype) + "," +
         std::to_string(t.ndim) + "," + std::to_string(t.nbytes) + "]";
  }
  remember("inputs", s + "]");
}

double latency_s(const Value& cfg, long i) {
  if (const Value* list = cfg.get("latencies_ms"); list && list->kind == Value::kArray && !list->items.empty()) {
    return list->items[static_cast<size_t>(i) % list->items.size()].number / 1000.0;
  }
  return cfg.num("latency_ms", 1.0) / 1000.0;
}

#ifndef KS_FAKE_NO_TABLE
void table_free(void* p);
#endif

// The loop's configuration, refused as the real backend refuses it.
bool read_loop_config(const char* config_json, int k, Value& loop, char** err) {
  bool ok = true;
  loop = ksjson::parse(config_json ? config_json : "{}", &ok);
  if (!ok || loop.kind != Value::kObject) {
    set_err(err, "timed loop: malformed config JSON");
    return false;
  }
  if (k <= 0) {
    set_err(err, "timed loop: no input sets (k = " + std::to_string(k) + ")");
    return false;
  }
  return true;
}

// What the tests read back of one timed-loop call.
void remember_loop_call(const ks_tensors* inputs, int k, const char* config_json, const int* capture_iters,
                        int n_capture, const int32_t* cancel, ks_progress_fn progress) {
  remember_inputs(inputs);
  remember("config_json", config_json ? config_json : "null");
  remember("k", std::to_string(k));
  remember("progress_null", progress ? "0" : "1");
  remember("cancel_null", cancel ? "0" : "1");
  std::string cap = "[";
  for (int i = 0; i < n_capture; ++i) cap += (i ? "," : "") + std::to_string(capture_iters[i]);
  remember("capture", cap + "]");
}

// Appends the outputs of iteration i when it is one to capture, with its entry in the capture index.
void capture_if_asked(Session& s, long i, int k, int per, const ks_tensors* inputs, const int* capture_iters,
                      int n_capture, std::vector<ks_tensor>& captured, std::string& index) {
  for (int c = 0; c < n_capture; ++c) {
    if (capture_iters[c] != i) continue;
    const long first = static_cast<long>(captured.size());
    const long set = i % k;
    append_outputs(s, captured, per > 0 ? &inputs->items[set * per] : nullptr, i, set);
    index += std::string(index.size() > 1 ? "," : "") + "{\"iter\":" + std::to_string(i) +
             ",\"first\":" + std::to_string(first) + ",\"count\":" + std::to_string(captured.size() - first) + "}";
    return;
  }
}

// How far the loop is after n iterations and elapsed seconds, as the real loop reports it.
double loop_fraction(long n, double elapsed, long min_iters, long max_iters, double min_seconds) {
  return std::min(1.0, std::max(max_iters > 0 ? double(n) / max_iters : 0.0,
                                std::min(min_iters > 0 ? double(n) / min_iters : 1.0,
                                         min_seconds > 0 ? elapsed / min_seconds : 1.0)));
}

// The times, the capture index and the captured outputs, in memory the caller frees through ks_free.
void hand_back(const std::vector<double>& times, const std::string& index, std::vector<ks_tensor>& captured,
               double** out_times, int* out_count, char** out_index_json, ks_tensors** out_captured) {
  auto* t = static_cast<double*>(fake_alloc(sizeof(double) * (times.empty() ? 1 : times.size())));
  for (size_t i = 0; i < times.size(); ++i) t[i] = times[i];
  *out_times = t;
  *out_count = static_cast<int>(times.size());
  *out_index_json = dup(index + "]");
  auto* list = static_cast<ks_tensors*>(fake_alloc(sizeof(ks_tensors)));
  list->items = to_block(captured);
  list->count = static_cast<int32_t>(captured.size());
  *out_captured = list;
}

}  // namespace

extern "C" {

int ks_abi_version(void) { return KS_ABI_VERSION; }

const char* ks_backend_name(void) {
  static std::mutex m;
  static std::set<std::string> names;  // texts stay valid for the life of the library
  std::lock_guard<std::mutex> lock(m);
  return names.insert(text_of(config(), "name", "fake")).first->c_str();
}

int ks_backend_available(char** reason) {
  Value cfg = config();
  noise(cfg, "available");
  phase(cfg, "available");
  const bool yes = cfg.num("available", 1) != 0 && !targets(cfg).empty();
  if (yes) return 1;
  if (const Value* r = cfg.get("reason"); r && r->kind == Value::kString) set_err(reason, r->text);
  return 0;
}

char* ks_backend_targets(void) {
  Value cfg = config();
  noise(cfg, "targets");
  phase(cfg, "targets");
  if (const Value* raw = cfg.get("targets_text"); raw && raw->kind == Value::kString) return dup(raw->text);
  std::string out = "[";
  std::vector<Value> list = targets(cfg);
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + write(list[i]);
  return dup(out + "]");
}

char* ks_backend_versions(void) {
  Value cfg = config();
  if (const Value* raw = cfg.get("versions_text"); raw && raw->kind == Value::kString) return dup(raw->text);
  if (const Value* v = cfg.get("versions")) return dup(write(*v));
  return dup(R"({"fake":"1.0"})");
}

void* ks_session_open(const char* target_key, const char* variant_json, const char* options_json, char** err) {
  Value cfg = config();
  noise(cfg, "open");
  phase(cfg, "open");
  remember("target_key", target_key ? target_key : "");
  remember("variant_json", variant_json ? variant_json : "");
  remember("options_json", options_json ? options_json : "");
  if (const Value* e = cfg.get("open_error"); e && e->kind == Value::kString) {
    set_err(err, e->text);
    return nullptr;
  }
  if (flag(cfg, "open_null")) return nullptr;
  bool ok = true;
  ksjson::parse(variant_json ? variant_json : "{}", &ok);
  if (!ok) {
    set_err(err, "malformed variant JSON");
    return nullptr;
  }
  ksjson::parse(options_json ? options_json : "{}", &ok);
  if (!ok) {
    set_err(err, "malformed options JSON");
    return nullptr;
  }
  g_opens++;
  g_sessions++;
  return new Session{cfg, target_key ? target_key : ""};
}

int ks_session_io_spec(void* session, char** out_json) {
  Session* s = as_session(session);
  if (const Value* st = s->cfg.get("io_status"); st && st->number != 0) return static_cast<int>(st->number);
  if (const Value* io = s->cfg.get("io")) {
    if (out_json) *out_json = dup(io->kind == Value::kString ? io->text : write(*io));
    return 0;
  }
  if (out_json) {
    *out_json = dup(
        R"({"inputs":[{"name":"x","dtype":"float32","shape":[1,4]}],"outputs":[{"name":"y","dtype":"float32","shape":[1,4]}],)"
        R"("supports_batch":true,"supports_concurrency":true,"timer":"fake","ep":"FakeEP"})");
  }
  return 0;
}

int ks_session_predict(void* session, const ks_tensors* inputs, ks_tensors* outputs, char** err) {
  Session* s = as_session(session);
  noise(s->cfg, "predict");
  if (outputs) {
    outputs->items = nullptr;
    outputs->count = 0;
  }
  remember_inputs(inputs);
  phase(s->cfg, "predict");
  Failure f = failure(s->cfg, "predict");
  std::vector<ks_tensor> items;
  append_outputs(*s, items, inputs && inputs->count > 0 ? &inputs->items[0] : nullptr, s->calls++, 0);
  if (f.status != 0 && !f.leave_outputs) {
    ks_tensor* block = to_block(items);
    free_items(block, static_cast<int>(items.size()));
    return fail_with(f, err);
  }
  outputs->items = to_block(items);
  outputs->count = static_cast<int32_t>(items.size());
  return f.status != 0 ? fail_with(f, err) : 0;
}

int ks_session_predict_batch(void* session, const ks_tensors* inputs, int batch, ks_tensors* outputs, char** err) {
  Session* s = as_session(session);
  noise(s->cfg, "predict_batch");
  remember_inputs(inputs);
  remember("batch", std::to_string(batch));
  phase(s->cfg, "predict_batch");
  Failure f = failure(s->cfg, "predict_batch");
  if (f.status != 0 && !f.leave_outputs) return fail_with(f, err);
  std::vector<ks_tensor> items;
  const int per = batch > 0 && inputs ? inputs->count / batch : 0;
  for (int b = 0; b < batch; ++b) {
    append_outputs(*s, items, per > 0 ? &inputs->items[b * per] : nullptr, s->calls++, b);
  }
  for (int i = 0; i < static_cast<int>(s->cfg.num("batch_extra", 0)); ++i) {
    ks_tensor t{};
    fill_output(*s, t, output_count(*s) + i, nullptr, -1, -1);
    items.push_back(t);
  }
  outputs->items = to_block(items);
  outputs->count = static_cast<int32_t>(items.size());
  return f.status != 0 ? fail_with(f, err) : 0;
}

int ks_session_timed_loop(void* session, const ks_tensors* inputs, int k, const char* config_json,
                          const int* capture_iters, int n_capture, const int32_t* cancel, ks_progress_fn progress,
                          void* user, double** out_times, int* out_count, char** out_index_json,
                          ks_tensors** out_captured, char** err) {
  Session* s = as_session(session);
  noise(s->cfg, "timed_loop");
  remember_loop_call(inputs, k, config_json, capture_iters, n_capture, cancel, progress);

  Value loop;
  if (!read_loop_config(config_json, k, loop, err)) return KS_BAD_LOOP;
  const long warmup = static_cast<long>(loop.num("warmup_iters", 10));
  const long min_iters = static_cast<long>(loop.num("min_iters", 30));
  const long max_iters = static_cast<long>(loop.num("max_iters", 20000));
  const double min_seconds = loop.num("min_seconds", 4);
  const int per = inputs ? inputs->count / k : 0;
  const Failure f = failure(s->cfg, "timed_loop");
  const long phase_iter = static_cast<long>(s->cfg.num("phase_iter", 0));
  const std::string stop_message = text_of(s->cfg, "stop_message", "stopped");
  auto stopped = [&]() {
    set_err(err, stop_message);
    return KS_CANCELLED;
  };

  if (f.status != 0 && f.after <= 0) return fail_with(f, err);
  if (warmup > 0 && phase(s->cfg, "warmup")) {
    stall(cancel);
    return stopped();
  }
  std::vector<double> times;
  std::vector<ks_tensor> captured;
  std::string index = "[";
  double elapsed = 0, last_fraction = 0;
  auto drop = [&]() {
    ks_tensor* block = to_block(captured);
    free_items(block, static_cast<int>(captured.size()));
  };
  for (long i = 0; max_iters <= 0 || i < max_iters; ++i) {
    if (i == phase_iter && phase(s->cfg, "timed")) {
      stall(cancel);
      drop();
      return stopped();
    }
    if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0) {
      drop();
      return stopped();
    }
    if (f.status != 0 && i == f.after) {
      drop();
      return fail_with(f, err);
    }
    const double t = latency_s(s->cfg, i);
    times.push_back(t);
    elapsed += t;
    capture_if_asked(*s, i, k, per, inputs, capture_iters, n_capture, captured, index);
    const long n = i + 1;
    const bool done = (max_iters > 0 && n >= max_iters) || (n >= min_iters && elapsed >= min_seconds);
    const double fraction = loop_fraction(n, elapsed, min_iters, max_iters, min_seconds);
    if (progress && !done && fraction - last_fraction >= 0.02) {
      last_fraction = fraction;
      g_progress_calls++;
      if (progress(user, fraction) != 0) {
        drop();
        return stopped();
      }
    }
    if (done) break;
  }
  if (progress) {
    g_progress_calls++;
    progress(user, 1.0);
  }
  hand_back(times, index, captured, out_times, out_count, out_index_json, out_captured);
  return 0;
}

int ks_session_concurrency_probe(void* session, const ks_tensors* inputs, int streams, int iters_per_stream,
                                 const int32_t* cancel, double* out_ips, char** err) {
  Session* s = as_session(session);
  noise(s->cfg, "concurrency");
  remember_inputs(inputs);
  remember("cancel_null", cancel ? "0" : "1");
  if (phase(s->cfg, "concurrency")) {
    stall(cancel);
    set_err(err, "stopped");
    return KS_CANCELLED;
  }
  Failure f = failure(s->cfg, "concurrency");
  if (f.status != 0) return fail_with(f, err);
  if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0) return KS_CANCELLED;
  (void)iters_per_stream;
  *out_ips = s->cfg.num("concurrency_ips", streams / latency_s(s->cfg, 0));
  return 0;
}

int ks_session_contention_probe(void* session, void* rival, const ks_tensors* inputs, const ks_tensors* rival_inputs,
                                int iters, const int32_t* cancel, double* out_ips, double* out_rival_ips, char** err) {
  Session* s = as_session(session);
  noise(s->cfg, "contention");
  remember_inputs(rival_inputs);
  remember("rival_null", rival ? "0" : "1");
  (void)inputs;
  (void)iters;
  if (phase(s->cfg, "contention")) {
    stall(cancel);
    set_err(err, "stopped");
    return KS_CANCELLED;
  }
  Failure f = failure(s->cfg, "contention");
  if (f.status != 0) return fail_with(f, err);
  if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0) return KS_CANCELLED;
  const Value* both = s->cfg.get("contention_ips");
  if (both && both->kind == Value::kArray && both->items.size() == 2) {
    *out_ips = both->items[0].number;
    *out_rival_ips = both->items[1].number;
  } else {
    *out_ips = 0.5 / latency_s(s->cfg, 0);
    *out_rival_ips = 0.25 / latency_s(s->cfg, 0);
  }
  return 0;
}

char* ks_session_placement(void* session) {
  if (!session) return nullptr;
  Session* s = as_session(session);
  if (const Value* p = s->cfg.get("placement")) return p->kind == Value::kNull ? nullptr : dup(write(*p));
  return dup(R"({"ep":"FakeEP"})");
}

void ks_session_close(void* session) {
  if (!session) return;
  Session* s = as_session(session);
  phase(s->cfg, "close");
  g_closes++;
  g_sessions--;
  delete s;
}

void ks_free(void* p) {
  if (!p) return;
  g_frees++;
  fake_release(p);
}

void ks_tensors_free(ks_tensors* list, int free_struct) {
  if (!list) return;
  g_tensors_frees++;
  free_items(list->items, list->count);
  if (free_struct) fake_release(list);
}

FAKE_EXPORT long ks_fake_counter(const char* name) {
  const std::string n = name ? name : "";
  if (n == "live") return g_live;
  if (n == "sessions") return g_sessions;
  if (n == "opens") return g_opens;
  if (n == "closes") return g_closes;
  if (n == "frees") return g_frees;
  if (n == "table_frees") return g_table_frees;
  if (n == "tensors_frees") return g_tensors_frees;
  if (n == "progress_calls") return g_progress_calls;
  return -1;
}

FAKE_EXPORT void ks_fake_reset(void) {
  for (auto* c : {&g_live, &g_sessions, &g_opens, &g_closes, &g_frees, &g_table_frees, &g_tensors_frees,
                  &g_progress_calls}) {
    c->store(0);
  }
  std::lock_guard<std::mutex> lock(g_last_mutex);
  g_last.clear();
}

FAKE_EXPORT const char* ks_fake_last(const char* key) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(g_last_mutex);
  auto it = g_last.find(key ? key : "");
  copy = it == g_last.end() ? std::string() : it->second;
  return copy.c_str();
}

#ifndef KS_FAKE_NO_TABLE
// The table's free goes through its own function, so a test can tell the table from the symbols.
static constexpr ks_backend_api kApi = ksc::backend_table(table_free);

FAKE_EXPORT const ks_backend_api* ks_get_api_fake(void) { return &kApi; }
#endif

}  // extern "C"

#ifndef KS_FAKE_NO_TABLE
namespace {
void table_free(void* p) {
  if (!p) return;
  g_table_frees++;
  fake_release(p);
}
}  // namespace
#endif
