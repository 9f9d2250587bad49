/*
 * Opens a model as a runtime session and moves tensors between the C interface's lists and the
 * runtime's values. open_session records the names, types and shapes of inputs and outputs once,
 * and the later steps work from those records: make_inputs matches a caller's list against the
 * input names, and io_spec_json describes the model. Inputs are borrowed from the caller without
 * copying, while write_outputs copies results into memory the list owns. A failing runtime call
 * goes through check, so cleanup here relies on destructors.
 */
#include "backends/ort/session.h"

#include "backends/ort/env.h"
#include "backends/ort/interop.h"
#include "backends/ort/session_options.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace ks_ort {
namespace {

const OrtMemoryInfo* cpuMemory() {
  static const OrtMemoryInfo* mem = [] {
    OrtMemoryInfo* m = nullptr;
    check(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m));
    return m;  // process-wide, never released
  }();
  return mem;
}

struct TensorInfo {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;
};

// A scalar has no dimensions, so n is 0 and the second query is skipped, leaving the shape empty.
// Dimensions that a model leaves open are reported as -1.
TensorInfo readTensorInfo(const OrtTensorTypeAndShapeInfo* info) {
  const OrtApi& api = ort();
  TensorInfo t;
  check(api.GetTensorElementType(info, &t.type));
  size_t n = 0;
  check(api.GetDimensionsCount(info, &n));
  t.shape.assign(n, -1);
  if (n) check(api.GetDimensions(info, t.shape.data(), n));
  return t;
}

// Serves inputs and outputs alike and appends to the three lists in step, so index i means the
// same tensor in each. A throw can leave names one entry longer than the others; open_session then
// discards the whole Session.
void readIo(const OrtSession* session, bool inputs, std::vector<std::string>& names,
            std::vector<ONNXTensorElementDataType>& types, std::vector<std::vector<int64_t>>& shapes) {
  const OrtApi& api = ort();
  OrtAllocator* alloc = nullptr;
  check(api.GetAllocatorWithDefaultOptions(&alloc));
  for (size_t i = 0;; ++i) {
    size_t count = 0;
    check(inputs ? api.SessionGetInputCount(session, &count) : api.SessionGetOutputCount(session, &count));
    if (i >= count) break;
    char* name = nullptr;
    check(inputs ? api.SessionGetInputName(session, i, alloc, &name) : api.SessionGetOutputName(session, i, alloc, &name));
    names.emplace_back(name ? name : "");
    // The runtime allocated the name with this allocator, so it must go back there rather than to
    // free. The text was copied into names just before.
    if (name) check(api.AllocatorFree(alloc, name));
    TypeInfoPtr info;
    check(inputs ? api.SessionGetInputTypeInfo(session, i, info.out())
                 : api.SessionGetOutputTypeInfo(session, i, info.out()));
    // Points into info, which therefore has to outlive it. It stays null for sequences, maps and
    // other values that are not tensors.
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    check(api.CastTypeInfoToTensorInfo(info.get(), &tensor));
    if (!tensor)
      throw std::runtime_error(std::string("model ") + (inputs ? "input " : "output ") + names.back() +
                               " is not a tensor");
    TensorInfo t = readTensorInfo(tensor);
    types.push_back(t.type);
    shapes.push_back(std::move(t.shape));
  }
}

// Zero bytes still allocate at_least bytes, because malloc(0) may return null, which would look
// like exhausted memory here. A scalar's shape thus gets an 8-byte block with nothing copied into
// it.
template <typename T>
T* mallocCopy(const void* src, size_t bytes, size_t at_least) {
  void* p = std::malloc(bytes ? bytes : at_least);
  if (!p) throw std::bad_alloc();
  if (bytes) std::memcpy(p, src, bytes);
  return static_cast<T*>(p);
}

void writeIoList(ksjson::Writer& w, const std::vector<std::string>& names,
                 const std::vector<ONNXTensorElementDataType>& types, const std::vector<std::vector<int64_t>>& shapes) {
  w.open('[');
  for (size_t i = 0; i < names.size(); ++i) {
    w.open('{');
    w.key("name");
    w.str(names[i]);
    w.key("dtype");
    w.str(numpy_name(types[i]));
    w.key("shape");
    w.open('[');
    for (int64_t d : shapes[i]) {
      w.integer(d);
    }
    w.close(']');
    w.close('}');
  }
  w.close(']');
}

}  // namespace

// The pointer is still null when CreateSession failed and open_session drops the half-built
// object.
Session::~Session() {
  if (session) ort().ReleaseSession(session);
}

Session* open_session(const TargetDef& target, const std::string& model_path, const ksjson::Value& variant,
                      const ksjson::Value& options, bool preoptimized, const std::string& optimized_out) {
  const OrtApi& api = ort();
  SessionOptionsPtr so = session_options(target, variant, options, preoptimized);
  // With this path set, the runtime writes the optimised graph to it while CreateSession runs.
  if (!optimized_out.empty()) check(api.SetOptimizedModelFilePath(so.get(), ort_path(optimized_out).c_str()));
  // Held by unique_ptr until the end, so a throw from readIo also releases the runtime session.
  auto s = std::make_unique<Session>();
  check(api.CreateSession(env(), ort_path(model_path).c_str(), so.get(), &s->session));
  s->ep = target.ep;
  s->role = target.role;
  s->target = &target;
  s->model_path = model_path;
  s->preoptimized = preoptimized;
  readIo(s->session, true, s->input_names, s->input_types, s->input_shapes);
  readIo(s->session, false, s->output_names, s->output_types, s->output_shapes);
  return s.release();
}

// The values point at the caller's data buffers, so those must stay alive and unchanged until the
// run is over. The result follows the model's order, not the list's: for model inputs a, b and a
// list b, x, a, it holds a, b and ignores x.
std::vector<ValuePtr> make_inputs(const Session& s, const ks_tensors* list, int first, int count) {
  std::vector<ValuePtr> values;
  values.reserve(s.input_names.size());
  if (s.input_names.empty()) return values;
  const OrtApi& api = ort();
  const OrtMemoryInfo* mem = cpuMemory();
  const ks_tensor* items = list ? list->items : nullptr;
  for (const std::string& name : s.input_names) {
    const ks_tensor* found = nullptr;
    // The scan goes on after a match, so the later of two items with the same name is used. A null
    // list leaves items null, and the first model input is then reported as missing.
    for (int i = first; items && i < first + count; ++i)
      if (items[i].name && name == items[i].name) found = &items[i];
    if (!found) throw std::runtime_error("missing input " + name);
    // A malformed description must fail here rather than let the runtime read through it.
    if (found->ndim < 0 || (found->ndim > 0 && !found->shape))
      throw std::runtime_error("input " + name + ": malformed shape");
    if (found->nbytes < 0 || (found->nbytes > 0 && !found->data))
      throw std::runtime_error("input " + name + ": malformed data");
    ValuePtr v;
    check(api.CreateTensorWithDataAsOrtValue(mem, found->data, static_cast<size_t>(found->nbytes), found->shape,
                                             static_cast<size_t>(found->ndim), ort_type(found->dtype), v.out()));
    values.push_back(std::move(v));
  }
  return values;
}

// Copies deeply, since the caller's buffers may be gone when the copies are used. Items in range
// are taken without comparing their names to the model's inputs. If no item is in range,
// first_inputs stays empty and a later call tries again.
void keep_first_inputs(Session& s, const ks_tensors* list, int first, int count) {
  if (!s.first_inputs.empty() || !list || !list->items) return;
  std::vector<TensorCopy> copies;
  for (int i = first; i < first + count && i < list->count; ++i) {
    const ks_tensor& t = list->items[i];
    // One malformed item abandons the whole copy without an error. first_inputs is assigned only
    // after the loop, so it never holds part of a list.
    if (!t.name || t.ndim < 0 || (t.ndim > 0 && !t.shape) || t.nbytes < 0 || (t.nbytes > 0 && !t.data)) return;
    TensorCopy c;
    c.name = t.name;
    c.dtype = t.dtype;
    c.shape.assign(t.shape, t.shape + t.ndim);
    const auto* bytes = static_cast<const unsigned char*>(t.data);
    c.data.assign(bytes, bytes + t.nbytes);
    copies.push_back(std::move(c));
  }
  s.first_inputs = std::move(copies);
}

// The names, shapes and data stay inside copies, so adding, removing or changing elements there
// can leave these pointers dangling.
std::vector<ks_tensor> view_of(const std::vector<TensorCopy>& copies) {
  std::vector<ks_tensor> items;
  // ks_tensor is the C interface's struct without const; inputs made from it are only read.
  for (const TensorCopy& c : copies) {
    items.push_back(ks_tensor{const_cast<char*>(c.name.c_str()), c.dtype, static_cast<int32_t>(c.shape.size()),
                              const_cast<int64_t*>(c.shape.data()), const_cast<unsigned char*>(c.data.data()),
                              static_cast<int64_t>(c.data.size())});
  }
  return items;
}

// Works in two passes. The first reads and checks the type and size of every value, so an
// unsupported type throws before out is touched. The second allocates and copies; if it throws,
// out holds a partly filled list that the caller has to free, as ks_session_predict does.
void write_outputs(const std::vector<std::string>& names, const std::vector<OrtValue*>& values, ks_tensors* out) {
  const OrtApi& api = ort();
  std::vector<TensorInfo> infos;
  std::vector<size_t> counts;
  for (OrtValue* v : values) {
    TensorTypeAndShapeInfoPtr info;
    check(api.GetTensorTypeAndShape(v, info.out()));
    TensorInfo t = readTensorInfo(info.get());
    if (ks_type(t.type) < 0) throw std::runtime_error("unsupported output type");
    size_t n = 0;
    check(api.GetTensorShapeElementCount(info.get(), &n));
    infos.push_back(std::move(t));
    counts.push_back(n);
  }
  const size_t n = values.size();
  out->count = static_cast<int32_t>(n);
  // calloc leaves the pointers of unfilled items null, so cleanup after a failure halfway can tell
  // them from filled ones. At least one item is allocated, so null here means exhausted memory
  // even for an empty list.
  out->items = static_cast<ks_tensor*>(std::calloc(n ? n : 1, sizeof(ks_tensor)));
  if (!out->items) {
    out->count = 0;
    throw std::bad_alloc();
  }
  for (size_t i = 0; i < n; ++i) {
    ks_tensor& item = out->items[i];
    const int code = ks_type(infos[i].type);
    // A 2x3 tensor with 4-byte elements has a count of 6 and takes 24 bytes. A scalar counts as
    // one element; a dimension of 0 gives 0 bytes.
    const size_t bytes = counts[i] * element_size(code);
    const void* data = nullptr;
    check(api.GetTensorData(values[i], &data));
    item.name = dup(i < names.size() ? names[i] : std::string());
    item.dtype = code;
    item.ndim = static_cast<int32_t>(infos[i].shape.size());
    item.shape = mallocCopy<int64_t>(infos[i].shape.data(), infos[i].shape.size() * sizeof(int64_t), 8);
    item.data = mallocCopy<void>(data, bytes, 1);
    item.nbytes = static_cast<int64_t>(bytes);
  }
}

std::vector<const char*> cstrs(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(t.c_str());
  return out;
}

// Uses the lists stored when the session was opened instead of asking the runtime again. Open
// dimensions are written as they are, for example a shape of [-1, 3]. The batch, concurrency and
// timer entries are the same for every session.
std::string io_spec_json(const Session& s) {
  ksjson::Writer w('{');
  w.key("inputs");
  writeIoList(w, s.input_names, s.input_types, s.input_shapes);
  w.key("outputs");
  writeIoList(w, s.output_names, s.output_types, s.output_shapes);
  w.key("supports_batch");
  w.boolean(false);
  w.key("supports_concurrency");
  w.boolean(true);
  w.key("timer");
  w.str("ort-iobinding");
  w.key("ep");
  w.str(s.ep);
  w.close('}');
  return w.out;
}

}  // namespace ks_ort
