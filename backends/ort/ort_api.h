// The runtime's C API, asked for once at the version this library is written against.
#pragma once

#include <onnxruntime_c_api.h>

#include <stdexcept>
#include <string>

namespace ks_ort {

// C API version requested from the runtime at run time.
constexpr uint32_t kOrtApiVersion = 31;

// A failed runtime call; carries the runtime's message.
struct OrtError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The runtime's function table; throws when the loaded runtime cannot serve kOrtApiVersion.
const OrtApi& ort();

// Turns a failed status into an OrtError (the status is released); a null status is success.
void check(OrtStatus* status);

// Version text of the loaded runtime.
std::string runtime_version();

// RAII owners for runtime objects.
template <typename T, void (*Release)(T*)>
struct OrtOwner {
  T* p = nullptr;
  OrtOwner() = default;
  explicit OrtOwner(T* q) : p(q) {}
  OrtOwner(const OrtOwner&) = delete;
  OrtOwner& operator=(const OrtOwner&) = delete;
  OrtOwner(OrtOwner&& o) noexcept : p(o.p) { o.p = nullptr; }
  OrtOwner& operator=(OrtOwner&& o) noexcept {
    if (this != &o) {
      reset();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~OrtOwner() { reset(); }
  void reset() {
    if (p) Release(p);
    p = nullptr;
  }
  T* get() const { return p; }
  T** out() {
    reset();
    return &p;
  }
  explicit operator bool() const { return p != nullptr; }
};

#define KS_ORT_RELEASE(T)                     \
  inline void release##T(Ort##T* p) { ort().Release##T(p); } \
  using T##Ptr = OrtOwner<Ort##T, release##T>;
KS_ORT_RELEASE(SessionOptions)
KS_ORT_RELEASE(Session)
KS_ORT_RELEASE(Value)
KS_ORT_RELEASE(TypeInfo)
KS_ORT_RELEASE(TensorTypeAndShapeInfo)
KS_ORT_RELEASE(IoBinding)
KS_ORT_RELEASE(MemoryInfo)
#undef KS_ORT_RELEASE

}  // namespace ks_ort
