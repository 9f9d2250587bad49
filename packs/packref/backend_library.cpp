/*
 * Opens a backend library with dlopen, resolves its C functions into member pointers and runs
 * models through them. A caller constructs the library, asks cpuTargetKey for a target, passes
 * that key and a model path to open, and calls predict on the session. A session keeps a reference
 * to its BackendLibrary and closes its handle through it, so the library object must outlive it.
 * Text and tensors the backend returns are copied into C++ objects, then released with the
 * backend's own free functions.
 */
#include "packs/packref/backend_library.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "core/json/json.h"

namespace ks::packref {
namespace {

struct DtypeCode {
  int32_t code;
  DType dtype;
};
// Backend element-type codes and the array element types of the same elements.
constexpr DtypeCode kDtypes[] = {{KS_FLOAT32, DType::float32}, {KS_FLOAT16, DType::float16},
                                 {KS_INT8, DType::int8},       {KS_UINT8, DType::uint8},
                                 {KS_INT16, DType::int16},     {KS_INT32, DType::int32},
                                 {KS_INT64, DType::int64},     {KS_BOOL, DType::bool_}};

// A linear search of kDtypes; an element type outside the table throws while predict is still
// filling its tensors, before the backend is called.
int32_t codeOf(DType dtype) {
  for (const auto& d : kDtypes)
    if (dtype == d.dtype) return d.code;
  throw std::runtime_error("input of type " + std::string(dtype.name()) + " has no backend element type");
}

DType dtypeOf(int32_t code) {
  for (const auto& d : kDtypes)
    if (code == d.code) return d.dtype;
  throw std::runtime_error("backend returned an output of element type " + std::to_string(code));
}

template <typename F>
void bind(void* dl, const std::string& path, const char* name, F& fn, bool required = true) {
  fn = reinterpret_cast<F>(dlsym(dl, name));
  if (!fn && required) throw std::runtime_error(path + ": no function " + name);
}

// Copies the text before freeing it, so the pointer must not be used after the call; a null
// pointer gives an empty string and is not freed.
std::string takeText(char* text, void (*freeFn)(void*)) {
  std::string s = text ? text : "";
  if (text) freeFn(text);
  return s;
}

}  // namespace

BackendLibrary::BackendLibrary(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here and not in mid-prediction; RTLD_LOCAL keeps
  // the library's symbols out of the lookups of libraries loaded later.
  dl_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl_) throw std::runtime_error(std::string("cannot open backend library: ") + dlerror());
  // The destructor does not run for an object whose constructor throws, so the handle is closed
  // here before the error goes on.
  try {
    bind(dl_, path, "ks_abi_version", abi_);
    bind(dl_, path, "ks_backend_targets", targets_);
    bind(dl_, path, "ks_session_open", open_);
    bind(dl_, path, "ks_session_predict", predict_);
    bind(dl_, path, "ks_session_close", close_);
    bind(dl_, path, "ks_free", free_);
    bind(dl_, path, "ks_tensors_free", tensorsFree_);
    // The one optional function: without it configure_ stays null and the call below is skipped.
    bind(dl_, path, "ks_ort_configure", configure_, false);
    if (abi_() != 2) throw std::runtime_error(path + ": backend interface version " + std::to_string(abi_()) + ", want 2");
    if (configure_) configure_("{\"ep_libs\":[]}");
  } catch (...) {
    dlclose(dl_);
    throw;
  }
}

BackendLibrary::~BackendLibrary() {
  // Never unloaded: the runtime keeps threads and state for the life of the process.
}

std::string BackendLibrary::cpuTargetKey() const {
  Json targets = Json::parse(takeText(targets_(), free_));
  if (targets.isArray())
    for (const Json& t : targets.asArray())
      if (t.isObject() && t.get("role") == Json("cpu") && t.get("key").isString()) return t.at("key").asString();
  throw std::runtime_error("the backend lists no CPU target");
}

std::unique_ptr<BackendLibrary::Session> BackendLibrary::open(const std::string& targetKey,
                                                              const std::string& modelPath) const {
  Json variant = Json::object({{"id", "reference"}, {"path", modelPath}, {"format", "onnx"},
                               {"precision", "fp32"}, {"act", "fp32"}, {"weights", "fp32"}});
  char* err = nullptr;
  void* handle = open_(targetKey.c_str(), variant.dump().c_str(), "{}", &err);
  if (!handle) throw std::runtime_error("cannot open a session: " + takeText(err, free_));
  return std::make_unique<Session>(*this, handle);
}

BackendLibrary::Session::~Session() { lib_.close_(handle_); }

std::vector<NamedArray> BackendLibrary::Session::predict(const std::vector<NamedArray>& inputs) const {
  std::vector<ks_tensor> items(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const NDArray& a = inputs[i].array;
    // The tensors borrow names, shapes and bytes from inputs without copying, so inputs must stay
    // unchanged until predict_ returns; the const_casts just fit the C struct's fields.
    items[i] = ks_tensor{const_cast<char*>(inputs[i].name.c_str()), codeOf(a.dtype()), static_cast<int32_t>(a.ndim()),
                        const_cast<int64_t*>(a.shape().data()), const_cast<uint8_t*>(a.bytes().data()),
                        static_cast<int64_t>(a.bytes().size())};
  }
  ks_tensors in{items.data(), static_cast<int32_t>(items.size())};
  ks_tensors out{nullptr, 0};
  char* err = nullptr;
  if (lib_.predict_(handle_, &in, &out, &err) != 0) throw std::runtime_error("prediction failed: " + takeText(err, lib_.free_));
  std::vector<NamedArray> result;
  // Output data is copied while the backend still owns it. An unknown element type or a failed
  // allocation can throw midway, so the tensors are freed on both ways out.
  try {
    for (int32_t i = 0; i < out.count; ++i) {
      const ks_tensor& t = out.items[i];
      const auto* bytes = static_cast<const uint8_t*>(t.data);
      result.push_back(NamedArray{t.name, NDArray::fromBytes(dtypeOf(t.dtype), NDArray::Shape(t.shape, t.shape + t.ndim),
                                                              std::vector<uint8_t>(bytes, bytes + t.nbytes))});
    }
  } catch (...) {
    lib_.tensorsFree_(&out, 0);
    throw;
  }
  lib_.tensorsFree_(&out, 0);
  return result;
}

}  // namespace ks::packref
