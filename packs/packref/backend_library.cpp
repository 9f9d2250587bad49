#include "packs/packref/backend_library.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "core/json/json.h"

namespace ks::packref {
namespace {

struct DtypeName {
  int32_t code;
  const char* descr;
};
// Backend element-type codes and the NumPy type strings of the same elements.
constexpr DtypeName kDtypes[] = {{KS_FLOAT32, "<f4"}, {KS_FLOAT16, "<f2"}, {KS_INT8, "|i1"}, {KS_UINT8, "|u1"},
                                 {KS_INT16, "<i2"}, {KS_INT32, "<i4"}, {KS_INT64, "<i8"}, {KS_BOOL, "|b1"}};

int32_t codeOf(const std::string& descr) {
  for (const auto& d : kDtypes)
    if (descr == d.descr) return d.code;
  throw std::runtime_error("input of NumPy type " + descr + " has no backend element type");
}

std::string descrOf(int32_t code) {
  for (const auto& d : kDtypes)
    if (code == d.code) return d.descr;
  throw std::runtime_error("backend returned an output of element type " + std::to_string(code));
}

template <typename F>
void bind(void* dl, const std::string& path, const char* name, F& fn, bool required = true) {
  fn = reinterpret_cast<F>(dlsym(dl, name));
  if (!fn && required) throw std::runtime_error(path + ": no function " + name);
}

std::string takeText(char* text, void (*freeFn)(void*)) {
  std::string s = text ? text : "";
  if (text) freeFn(text);
  return s;
}

}  // namespace

BackendLibrary::BackendLibrary(const std::string& path) {
  dl_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl_) throw std::runtime_error(std::string("cannot open backend library: ") + dlerror());
  try {
    bind(dl_, path, "ks_abi_version", abi_);
    bind(dl_, path, "ks_backend_targets", targets_);
    bind(dl_, path, "ks_session_open", open_);
    bind(dl_, path, "ks_session_predict", predict_);
    bind(dl_, path, "ks_session_close", close_);
    bind(dl_, path, "ks_free", free_);
    bind(dl_, path, "ks_tensors_free", tensorsFree_);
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
    const NpyArray& a = inputs[i].array;
    items[i] = ks_tensor{const_cast<char*>(inputs[i].name.c_str()), codeOf(a.descr), static_cast<int32_t>(a.shape.size()),
                        const_cast<int64_t*>(a.shape.data()), const_cast<uint8_t*>(a.data.data()),
                        static_cast<int64_t>(a.data.size())};
  }
  ks_tensors in{items.data(), static_cast<int32_t>(items.size())};
  ks_tensors out{nullptr, 0};
  char* err = nullptr;
  if (lib_.predict_(handle_, &in, &out, &err) != 0) throw std::runtime_error("prediction failed: " + takeText(err, lib_.free_));
  std::vector<NamedArray> result;
  try {
    for (int32_t i = 0; i < out.count; ++i) {
      const ks_tensor& t = out.items[i];
      NamedArray r{t.name, NpyArray{descrOf(t.dtype), std::vector<int64_t>(t.shape, t.shape + t.ndim), {}}};
      const auto* bytes = static_cast<const uint8_t*>(t.data);
      r.array.data.assign(bytes, bytes + t.nbytes);
      result.push_back(std::move(r));
    }
  } catch (...) {
    lib_.tensorsFree_(&out, 0);
    throw;
  }
  lib_.tensorsFree_(&out, 0);
  return result;
}

}  // namespace ks::packref
