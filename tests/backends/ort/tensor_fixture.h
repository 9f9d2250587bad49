// Caller-side tensor lists for the session tests: owned here, passed to the library as ks_tensors.
#pragma once

#include "backends/common/ks_backend.h"

#include <cstring>
#include <string>
#include <vector>

namespace ks_test {

// The fields are independent of each other, so a test can make type, shape and byte count disagree
// on purpose.
struct HostTensor {
  std::string name;
  int32_t dtype = KS_FLOAT32;
  std::vector<int64_t> shape;
  std::vector<unsigned char> bytes;
};

// The buffer size follows the values and not the shape. The copy is skipped for an empty vector,
// whose data() may be null.
inline HostTensor floats(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& v) {
  HostTensor t{name, KS_FLOAT32, std::move(shape), std::vector<unsigned char>(v.size() * 4)};
  if (!v.empty()) std::memcpy(t.bytes.data(), v.data(), t.bytes.size());
  return t;
}

// Keeps the tensors and a ks_tensor view of them alive together.
struct HostList {
  std::vector<HostTensor> tensors;
  // These views point into tensors, and list points into items, so neither vector may be resized
  // once the constructor is done.
  std::vector<ks_tensor> items;
  ks_tensors list{nullptr, 0};

  explicit HostList(std::vector<HostTensor> t) : tensors(std::move(t)) {
    for (auto& h : tensors) {
      ks_tensor k{};
      k.name = h.name.data();
      k.dtype = h.dtype;
      k.ndim = static_cast<int32_t>(h.shape.size());
      k.shape = h.shape.data();
      k.data = h.bytes.data();
      k.nbytes = static_cast<int64_t>(h.bytes.size());
      items.push_back(k);
    }
    // Taken after the loop, because push_back can move the array while it grows.
    list.items = items.data();
    list.count = static_cast<int32_t>(items.size());
  }
  // A copied list would still point at the buffers of its source. This also removes the implicit
  // move, so functions can only return a HostList built in the return statement.
  HostList(const HostList&) = delete;
  const ks_tensors* get() const { return &list; }
};

// Copies the values out, so the result stays valid after the tensor is freed. It does not look at
// dtype.
inline std::vector<float> floatsOf(const ks_tensor& t) {
  std::vector<float> v(static_cast<size_t>(t.nbytes) / 4);
  if (!v.empty()) std::memcpy(v.data(), t.data, v.size() * 4);
  return v;
}

inline std::string modelPath(const std::string& name) {
  return std::string(KS_SOURCE_DIR) + "/tests/fixtures/models/" + name;
}

inline std::string variantFor(const std::string& model) {
  return "{\"id\":\"v\",\"path\":\"" + modelPath(model) + "\",\"format\":\"onnx\",\"precision\":\"fp32\"}";
}

}  // namespace ks_test
