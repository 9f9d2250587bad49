/*
 * Runs one inference on the GPU and converts values on the way in and out. encode_into or
 * encode_floats produces act_bytes of device format, run_chain uploads them, multiplies layer by
 * layer while alternating between the session's two activation buffers, and downloads the last
 * result, which decode_output and fill_output turn into a tensor. The session carries the stream,
 * descriptors, scales and staging buffers, so its layouts and descriptors must be built for the
 * current path first. Transfers are queued asynchronously, and host code touches their memory only
 * after a stream sync.
 */
#include "backends/cublaslt/chain.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "backends/cublaslt/formats.h"

namespace ks_lt {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Blocks of 256 threads give one thread per byte up to 4096 blocks: 257 bytes take 2 blocks. Zero
// bytes still take one, because an empty grid is not a valid launch. From 1,048,576 bytes on the
// grid stops growing, so the byte count is passed along with the buffer.
void launch_relu(Session& s, CUdeviceptr buffer) {
  if (s.relu_kernel == nullptr) throw std::runtime_error("no GPU ReLU kernel");
  uint64_t n = s.act_bytes;
  const uint64_t blocks = n == 0 ? 1 : std::min<uint64_t>((n + 255) / 256, 4096);
  void* params[] = {&buffer, &n};
  cu_check(*s.drv,
           s.drv->cuLaunchKernel(s.relu_kernel, static_cast<unsigned>(blocks), 1, 1, 256, 1, 1, 0, s.stream, params,
                                 nullptr),
           "ReLU kernel");
}

// Download, (for layout 2) back to row-major, zero the negative bytes, upload.
void host_relu(Session& s, CUdeviceptr buffer) {
  const Driver& d = *s.drv;
  cu_check(d, d.cuMemcpyDtoHAsync_v2(s.relu_staging.data, buffer, s.act_bytes, s.stream), "download");
  // The copy is only queued, so the CPU must wait here before it reads the staging bytes.
  cu_check(d, d.cuStreamSynchronize(s.stream), "sync");
  const auto t0 = std::chrono::steady_clock::now();
  // Layout 2 leaves the product column-major with one byte per element. With m=2 and k=3, row 1
  // column 0 sits at 0*2+1=1 and moves to 1*3+0=3.
  if (s.path.layout == 2) {
    const uint64_t m = static_cast<uint64_t>(s.m), k = static_cast<uint64_t>(s.k);
    for (uint64_t c = 0; c < k; ++c)
      for (uint64_t r = 0; r < m; ++r) s.transpose_scratch.data[r * k + c] = s.relu_staging.data[c * m + r];
    // Swapping avoids a copy back. The pointer and both flags move together so that each
    // allocation keeps its own bookkeeping, and both buffers must hold act_bytes because they
    // trade roles.
    std::swap(s.relu_staging.data, s.transpose_scratch.data);
    std::swap(s.relu_staging.pinned, s.transpose_scratch.pinned);
    std::swap(s.relu_staging.fallback, s.transpose_scratch.fallback);
  }
  unsigned char* p = s.relu_staging.data;
  // The top bit is the sign in both int8 and e4m3, so one test serves both; it would be wrong for
  // wider elements. Negative zero (0x80) also becomes plain zero.
  for (uint64_t i = 0; i < s.act_bytes; ++i)
    if (p[i] & 0x80) p[i] = 0;
  s.host_relu_seconds += seconds_since(t0);
  cu_check(d, d.cuMemcpyHtoDAsync_v2(buffer, s.relu_staging.data, s.act_bytes, s.stream), "upload");
  // Staging is reused by the next layer, so the upload must finish before this returns.
  cu_check(d, d.cuStreamSynchronize(s.stream), "sync");
}

// memcpy reads the value without requiring the byte buffer to be aligned for float.
float read_f32(const unsigned char* p, uint64_t i) {
  float f;
  std::memcpy(&f, p + 4 * i, 4);
  return f;
}

uint16_t read_u16(const unsigned char* p, uint64_t i) {
  uint16_t h;
  std::memcpy(&h, p + 2 * i, 2);
  return h;
}

void put_f32(std::vector<unsigned char>& out, uint64_t i, float f) { std::memcpy(&out[4 * i], &f, 4); }

void* malloc_or_throw(size_t n) {
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested.
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void run_chain(Session& s, const KsLtAlgo& algo, const unsigned char* input, unsigned char* output) {
  const Driver& d = *s.drv;
  const LtApi& api = lt();
  // Queued only: input has to stay alive and unchanged until the stream has consumed it.
  cu_check(d, d.cuMemcpyHtoDAsync_v2(s.act[0], input, s.act_bytes, s.stream), "upload");
  int cur = 0;
  for (int32_t i = 0; i < s.layers; ++i) {
    // The two activation buffers swap roles each layer, so a product never overwrites its own
    // input. With 3 layers the result ends in act[1].
    const int next = 1 - cur;
    const CUdeviceptr dst = s.act[next];
    // For fp8 the unscaled product goes to the separate wide buffer and D receives the final
    // bytes; the other precisions use one buffer for C and D.
    const CUdeviceptr c = s.precision_code == kFp8 ? s.wide : dst;
    CUdeviceptr a = s.act[cur], b = s.weights[i];
    // Layout 3 passes the weights as the first operand, so layout_a then has to describe the
    // weights.
    if (s.path.layout == 3) std::swap(a, b);
    // fp16 takes its scalars as binary16, where 0x3C00 is 1.0. Pointing at a float 1.0f instead
    // would make a two-byte read see 0 on a little-endian host.
    const uint16_t half_one = 0x3C00, half_zero = 0;
    float alpha = 1.0f, beta = 0.0f;
    // Rescales the integer product straight into the next layer's units: with scales 0.02 and 0.5
    // and a next scale of 0.1, alpha is 0.1 and a sum of 300 becomes 30. x_scales therefore needs
    // layers + 1 entries.
    if (s.precision_code == kA8w8) alpha = s.w_scales[i] * s.x_scales[i] / s.x_scales[i + 1];
    const void* pa = s.precision_code == kFp16 ? static_cast<const void*>(&half_one) : &alpha;
    const void* pb = s.precision_code == kFp16 ? static_cast<const void*>(&half_zero) : &beta;
    lt_check(api.cublasLtMatmul(s.lt_handle, s.descs[i], pa, reinterpret_cast<void*>(a), s.layout_a,
                                reinterpret_cast<void*>(b), s.layout_b, pb, reinterpret_cast<void*>(c), s.layout_c,
                                reinterpret_cast<void*>(dst), s.layout_d, &algo, reinterpret_cast<void*>(s.workspace),
                                s.workspace_bytes, s.stream),
             "cublasLtMatmul");
    // A separate ReLU step, when the path has one, follows every layer including the last.
    if (s.path.relu == 1) launch_relu(s, dst);
    if (s.path.relu == 2) host_relu(s, dst);
    cur = next;
  }
  cu_check(d, d.cuMemcpyDtoHAsync_v2(output, s.act[cur], s.act_bytes, s.stream), "download");
  cu_check(d, d.cuStreamSynchronize(s.stream), "sync");
}

void encode_into(const Session& s, const ks_tensor& source, unsigned char* destination) {
  const uint64_t n = static_cast<uint64_t>(s.m) * s.k;
  if (s.precision_code == kFp16 && source.dtype == KS_FLOAT16) {
    // The sign is tested before the cast, since a negative nbytes would turn into a huge unsigned
    // number and pass the size check.
    if (source.data == nullptr || source.nbytes < 0 || static_cast<uint64_t>(source.nbytes) < n * 2)
      throw std::runtime_error("cublaslt: input holds fewer than " + std::to_string(n) + " float16 values");
    std::memcpy(destination, source.data, s.act_bytes);
    return;
  }
  if (source.dtype != KS_FLOAT32) throw std::runtime_error("cublaslt: input must be float32");
  if (source.data == nullptr || source.nbytes < 0 || static_cast<uint64_t>(source.nbytes) < n * 4)
    throw std::runtime_error("cublaslt: input holds fewer than " + std::to_string(n) + " float32 values");
  encode_floats(s, static_cast<const float*>(source.data), destination);
}

void encode_floats(const Session& s, const float* v, unsigned char* out) {
  const uint64_t n = static_cast<uint64_t>(s.m) * s.k;
  switch (s.precision_code) {
    case kFp16:
      for (uint64_t i = 0; i < n; ++i) {
        const uint16_t h = f32_to_f16(v[i]);
        std::memcpy(out + 2 * i, &h, 2);
      }
      break;
    case kBf16:
      for (uint64_t i = 0; i < n; ++i) {
        const uint16_t h = f32_to_bf16(v[i]);
        std::memcpy(out + 2 * i, &h, 2);
      }
      break;
    case kTf32: std::memcpy(out, v, n * 4); break;
    case kFp8: {
      const float inv = 1.0f / s.x_scales[0];
      for (uint64_t i = 0; i < n; ++i) out[i] = f32_to_e4m3(inv * v[i]);
      break;
    }
    // int8 is the fallthrough case. The lower limit of -127 keeps the range symmetric: at scale
    // 0.1, -20 becomes -200 and is clamped to -127.
    default: {
      const float inv = 1.0f / s.x_scales[0];
      for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(f32_to_i8(inv * v[i], -127));
      break;
    }
  }
}

std::vector<unsigned char> decode_output(const Session& s, const unsigned char* bytes) {
  const uint64_t n = static_cast<uint64_t>(s.m) * s.k;
  if (s.precision_code == kFp16) return std::vector<unsigned char>(bytes, bytes + s.act_bytes);
  std::vector<unsigned char> out(n * 4);
  // The output carries the scale after the last layer, not the input's; without scales the factor
  // is 1.
  const float scale = s.x_scales.empty() ? 1.0f : s.x_scales[static_cast<size_t>(s.layers)];
  for (uint64_t i = 0; i < n; ++i) {
    switch (s.precision_code) {
      case kBf16: put_f32(out, i, bf16_to_f32(read_u16(bytes, i))); break;
      case kTf32: put_f32(out, i, read_f32(bytes, i)); break;
      case kFp8: put_f32(out, i, e4m3_to_f32(bytes[i]) * scale); break;
      default: put_f32(out, i, static_cast<float>(static_cast<int8_t>(bytes[i])) * scale); break;
    }
  }
  return out;
}

// Each piece is allocated separately with malloc, matching the std::free behind ks_free. Data is
// non-null even when there are no bytes.
void fill_output(const Session& s, const std::vector<unsigned char>& bytes, ks_tensor& t) {
  t.name = static_cast<char*>(malloc_or_throw(2));
  std::memcpy(t.name, "y", 2);
  t.dtype = s.precision_code == kFp16 ? KS_FLOAT16 : KS_FLOAT32;
  t.ndim = 2;
  t.shape = static_cast<int64_t*>(malloc_or_throw(2 * sizeof(int64_t)));
  t.shape[0] = s.m;
  t.shape[1] = s.k;
  t.data = malloc_or_throw(bytes.size());
  if (!bytes.empty()) std::memcpy(t.data, bytes.data(), bytes.size());
  t.nbytes = static_cast<int64_t>(bytes.size());
}

double value_at(int32_t code, const unsigned char* bytes, uint64_t index, double scale) {
  switch (code) {
    case kFp16: return f16_to_f32(read_u16(bytes, index));
    case kBf16: return bf16_to_f32(read_u16(bytes, index));
    case kTf32: return read_f32(bytes, index);
    case kFp8: return static_cast<double>(e4m3_to_f32(bytes[index])) * scale;
    default: return static_cast<double>(static_cast<int8_t>(bytes[index])) * scale;
  }
}

}  // namespace ks_lt
