/*
 * Checks workload headers, manages host and device memory, and tears a session down.
 * read_gemm_header accepts a file only if its shape, label, offset, exact size and scale arrays
 * agree, and upload_weights_for then relies on the host copy of the weights to fill the device
 * buffers, transposed or not. Faults are thrown as std::runtime_error, while the release paths
 * ignore driver results so that destruction can finish.
 */
#include "backends/cublaslt/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ks_lt {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A header number as int32, truncated toward zero; nothing when it does not fit.
bool to_int32(const ksjson::Value& v, int32_t& out) {
  // A value that is not a number becomes 0 and passes here; read_gemm_header rejects it later with
  // its check for values below 1, after the label check.
  if (v.kind != ksjson::Value::kNumber) {
    out = 0;
    return true;
  }
  const double t = std::trunc(v.number);
  if (!std::isfinite(t) || t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(t);
  return true;
}

bool mul_ok(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// L matrices of K x K elements plus the offset, or nothing when the product overflows.
bool expected_size(const GemmHeader& h, uint64_t elem, uint64_t& out) {
  // For k = 4, 2-byte elements, 3 layers and offset 100 this is 16 * 2 * 3 + 100 = 196 bytes.
  uint64_t kk = 0, matrix = 0, all = 0;
  return mul_ok(static_cast<uint64_t>(h.k), static_cast<uint64_t>(h.k), kk) && mul_ok(kk, elem, matrix) &&
         mul_ok(matrix, static_cast<uint64_t>(h.layers), all) && !__builtin_add_overflow(all, h.data_offset, &out);
}

// Scale arrays: exactly `count` positive finite float32 values.
std::vector<float> load_variant(const ksjson::Value& header, const std::string& name, size_t count) {
  std::vector<float> out;
  // A missing or non-array entry leaves the list empty, which the count check below then rejects.
  if (const ksjson::Value* v = header.get(name); v && v->kind == ksjson::Value::kArray) {
    for (const auto& item : v->items) out.push_back(static_cast<float>(item.number));
  }
  if (out.size() != count) fail("gemm: bad " + name);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!(std::isfinite(out[i]) && out[i] > 0.0f))
      fail("gemm: bad " + name + ": item " + std::to_string(i) + " is not a positive finite number");
  }
  return out;
}

}  // namespace

uint64_t element_size(int32_t code) {
  // Indexed by Precision, so the order must match that enum and the labels in precision_code; a
  // code outside it gives 0.
  static const uint64_t sizes[] = {2, 2, 4, 1, 1};
  return code >= 0 && code <= 4 ? sizes[code] : 0;
}

int32_t precision_code(const std::string& label) {
  static const char* const labels[] = {"fp16", "bf16", "tf32", "fp8", "a8w8"};
  for (int32_t i = 0; i < 5; ++i)
    if (label == labels[i]) return i;
  return -1;
}

// Drops the old buffer first, so earlier pointers into it become invalid. If the driver lacks the
// pair or refuses the request, ordinary zero-filled memory takes over, and `pinned` records which
// kind is held.
void HostBuf::alloc(const Driver* driver, uint64_t bytes) {
  release();
  drv = driver;
  size = bytes;
  if (drv && drv->cuMemHostAlloc && drv->cuMemFreeHost) {
    void* p = nullptr;
    // An empty request asks for one byte, while `size` still says 0.
    if (drv->cuMemHostAlloc(&p, bytes ? bytes : 1, 0) == 0 && p != nullptr) {
      data = static_cast<unsigned char*>(p);
      pinned = true;
      return;
    }
  }
  fallback.assign(bytes, 0);
  data = fallback.data();
}

void HostBuf::release() {
  // Only page-locked memory goes back to the driver. The fields are reset afterwards, so a second
  // release, as from the destructor, does nothing.
  if (pinned && data && drv && drv->cuMemFreeHost) drv->cuMemFreeHost(data);
  data = nullptr;
  size = 0;
  pinned = false;
  // Swapping with an empty vector gives the storage back, which clear() would not do.
  std::vector<unsigned char>().swap(fallback);
}

void Session::make_current() const { cu_check(*drv, drv->cuCtxSetCurrent(context), "cuCtxSetCurrent"); }

Session::~Session() {
  // Without a driver table there is nothing to hand back.
  if (drv == nullptr) return;
  const Driver& d = *drv;
  // Called directly instead of through make_current, which can throw. The frees below need this
  // context current.
  if (context) d.cuCtxSetCurrent(context);
  // Released here rather than left to the member destructors, so page-locked memory is freed right
  // after the context is made current.
  relu_staging.release();
  transpose_scratch.release();
  if (relu_module && d.cuModuleUnload) d.cuModuleUnload(relu_module);
  for (CUdeviceptr w : weights)
    if (w) d.cuMemFree_v2(w);
  for (CUdeviceptr p : {act[0], act[1], wide, scales_dev, workspace})
    if (p) d.cuMemFree_v2(p);
  if (stream) d.cuStreamDestroy_v2(stream);
  // Teardown must neither start a load nor throw, hence lt_if_loaded instead of lt(). Descriptors
  // and layouts go before the library handle.
  if (const LtApi* api = lt_if_loaded()) {
    for (auto desc : descs) api->cublasLtMatmulDescDestroy(desc);
    for (auto layout : {layout_a, layout_b, layout_c, layout_d})
      if (layout) api->cublasLtMatrixLayoutDestroy(layout);
    if (lt_handle) api->cublasLtDestroy(lt_handle);
  }
}

GemmHeader read_gemm_header(const std::vector<unsigned char>& file, const std::string& label, int32_t code) {
  // The header is the text before the first newline; the matrices begin at data_offset, not
  // necessarily right after that line.
  const auto lf = std::find(file.begin(), file.end(), static_cast<unsigned char>('\n'));
  if (lf == file.end()) fail("gemm: no header");
  const std::string text(file.begin(), lf);
  bool ok = false;
  const ksjson::Value header = ksjson::parse(text.c_str(), &ok);
  // The parser gets a C string and would stop at a zero byte, so a header containing one is
  // refused instead of being half read.
  if (!ok || text.find('\0') != std::string::npos) fail("gemm: bad header");
  const ksjson::Value* shape = header.get("shape");
  if (shape == nullptr || shape->kind != ksjson::Value::kArray || shape->items.size() != 3) fail("gemm: bad shape");
  GemmHeader h;
  if (!to_int32(shape->items[0], h.m) || !to_int32(shape->items[1], h.k) || !to_int32(shape->items[2], h.layers))
    fail("gemm: bad shape");
  if (header.str("label", "") != label) fail("gemm: label is not " + label);
  if (h.m < 1 || h.k < 1 || h.layers < 1) fail("gemm: bad shape");
  const ksjson::Value* offset = header.get("data_offset");
  // The negated comparisons also reject NaN. The upper bound is 2^64, which keeps the cast to
  // uint64_t defined.
  if (offset == nullptr || offset->kind != ksjson::Value::kNumber || !(std::trunc(offset->number) >= 1.0) ||
      !(offset->number < 18446744073709551616.0))
    fail("gemm: bad size");
  h.data_offset = static_cast<uint64_t>(offset->number);
  uint64_t want = 0;
  // The size must match exactly, so both a cut file and one with extra bytes are refused.
  if (!expected_size(h, element_size(code), want) || want != file.size()) fail("gemm: bad size");
  if (code == kFp8 || code == kA8w8) {
    // One more than the layers: the chain's input plus the output of each layer.
    h.x_scales = load_variant(header, "x_scales", static_cast<size_t>(h.layers) + 1);
    h.w_scales = load_variant(header, "w_scales", static_cast<size_t>(h.layers));
  }
  return h;
}

// The caller owns the result; the Session destructor frees it only if it is stored in one of the
// session's buffer fields.
CUdeviceptr dev_alloc(const Session& s, uint64_t bytes) {
  CUdeviceptr p = 0;
  cu_check(*s.drv, s.drv->cuMemAlloc_v2(&p, bytes), "device memory");
  return p;
}

void upload_weights_for(Session& s, int32_t layout) {
  const bool transposed = layout == 2 || layout == 3;
  // Layouts 0 and 1 share one arrangement, as do 2 and 3, so switching within a pair costs no
  // upload.
  if (s.weights_uploaded && s.weights_transposed == transposed) return;
  const uint64_t per = s.weight_bytes();
  // Changing the arrangement starts again from the host copy, so host_weights must still be
  // complete at that point.
  if (s.host_weights.size() < per * static_cast<uint64_t>(s.layers)) fail("weights no longer at hand");
  const uint64_t elem = element_size(s.precision_code);
  const uint64_t k = static_cast<uint64_t>(s.k);
  std::vector<unsigned char> scratch(transposed ? per : 0);
  const Driver& d = *s.drv;
  for (int32_t i = 0; i < s.layers; ++i) {
    const unsigned char* src = s.host_weights.data() + per * static_cast<uint64_t>(i);
    if (transposed) {
      // Element (j, c) moves to slot c * k + j: with k = 2, a b c d becomes a c b d.
      for (uint64_t j = 0; j < k; ++j)
        for (uint64_t c = 0; c < k; ++c) std::memcpy(&scratch[(c * k + j) * elem], src + (j * k + c) * elem, elem);
      src = scratch.data();
    }
    cu_check(d, d.cuMemcpyHtoDAsync_v2(s.weights[i], src, per, s.stream), "upload weights");
    // The copy is asynchronous and scratch is refilled for the next layer, so each transfer must
    // finish before the loop goes on.
    cu_check(d, d.cuStreamSynchronize(s.stream), "sync");
  }
  // Set only after the last layer, so a first upload that fails is repeated in full by the next
  // call.
  s.weights_uploaded = true;
  s.weights_transposed = transposed;
}

}  // namespace ks_lt
