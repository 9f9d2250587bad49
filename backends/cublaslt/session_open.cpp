/*
 * Builds a session from a target key and two JSON texts. open_session checks the driver, target,
 * JSON and precision before it touches the device; open_device then makes the context current,
 * read_workload takes sizes and scales from the file and allocates the buffers, and the algorithm
 * choice comes last. The helpers fill one shared Session in that order, each relying on fields set
 * before it. Failures throw, except those of the optional kernel module in load_relu_kernel, which
 * are passed over quietly.
 */
#include "backends/cublaslt/session_open.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "backends/common/ksjson.h"
#include "backends/cublaslt/algorithm.h"
#include "backends/cublaslt/discovery.h"
#include "backends/cublaslt/loader.h"
#include "backends/cublaslt/relu_kernel.h"

namespace ks_lt {

namespace {

std::vector<unsigned char> read_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw std::runtime_error("cannot read " + path);
  if (std::fseek(f.get(), 0, SEEK_END) != 0) throw std::runtime_error("short read: " + path);
  const long size = std::ftell(f.get());
  // ftell answers -1 on failure; this must be caught before the cast to size_t turns it into a
  // huge length.
  if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) throw std::runtime_error("short read: " + path);
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    throw std::runtime_error("short read: " + path);
  return bytes;
}

// Every failure here returns without throwing and leaves s.relu_kernel as it was. The module is
// kept only together with its function, and is unloaded when the lookup fails.
void load_relu_kernel(Session& s) {
  const Driver& d = *s.drv;
  if (d.cuModuleLoadData == nullptr) return;
  CUmodule module = nullptr;
  if (d.cuModuleLoadData(&module, kReluPtx) != 0 || module == nullptr) return;
  CUfunction fn = nullptr;
  if (d.cuModuleGetFunction(&fn, module, "ks_relu_s8") == 0 && fn != nullptr) {
    s.relu_module = module;
    s.relu_kernel = fn;
  } else {
    d.cuModuleUnload(module);
  }
}

void upload_scales(Session& s) {
  const Driver& d = *s.drv;
  s.wide = dev_alloc(s, static_cast<uint64_t>(s.m) * s.k * 2);
  // Three 4-byte floats per layer, so two layers take 24 bytes.
  s.scales_dev = dev_alloc(s, static_cast<uint64_t>(s.layers) * 3 * 4);
  std::vector<float> host;
  for (int32_t i = 0; i < s.layers; ++i) {
    host.push_back(s.x_scales[i]);
    host.push_back(s.w_scales[i]);
    // Reads the scale of the following layer's input, so x_scales must hold layers + 1 values.
    host.push_back(1.0f / s.x_scales[i + 1]);
  }
  cu_check(d, d.cuMemcpyHtoDAsync_v2(s.scales_dev, host.data(), host.size() * 4, s.stream), "upload scales");
  // The copy is asynchronous and reads from the local vector, so it must finish before this
  // function returns and frees that memory.
  cu_check(d, d.cuStreamSynchronize(s.stream), "sync");
}

void open_device(Session& s) {
  const Driver& d = *s.drv;
  CUdevice dev = 0;
  cu_check(d, d.cuDeviceGet(&dev, s.target->ordinal), "cuDeviceGet");
  cu_check(d, d.cuDevicePrimaryCtxRetain(&s.context, dev), "context");
  cu_check(d, d.cuCtxSetCurrent(s.context), "cuCtxSetCurrent");
  const LtApi& api = lt();
  lt_check(api.cublasLtCreate(&s.lt_handle), "cublasLtCreate");
}

void read_workload(Session& s, const std::string& path) {
  std::vector<unsigned char> file = read_file(path);
  const GemmHeader h = read_gemm_header(file, s.precision, s.precision_code);
  s.m = h.m;
  s.k = h.k;
  s.layers = h.layers;
  // Widened to 64 bits before multiplying, so large sizes do not overflow: 1024 by 512 with 2-byte
  // elements gives 1048576 bytes.
  s.act_bytes = static_cast<uint64_t>(h.m) * h.k * element_size(s.precision_code);
  s.x_scales = h.x_scales;
  s.w_scales = h.w_scales;
  const Driver& d = *s.drv;
  cu_check(d, d.cuStreamCreate(&s.stream, 0), "stream");
  s.act[0] = dev_alloc(s, s.act_bytes);
  s.act[1] = dev_alloc(s, s.act_bytes);
  // Needs the sizes, the scales and the stream set above.
  if (s.precision_code == kFp8) upload_scales(s);
  for (int32_t i = 0; i < s.layers; ++i) s.weights.push_back(dev_alloc(s, s.weight_bytes()));
  s.host_weights.assign(file.begin() + static_cast<std::ptrdiff_t>(h.data_offset), file.end());
}

}  // namespace

Session* open_session(const char* target_key, const char* variant_json, const char* options_json) {
  std::string why;
  const Driver* d = driver(&why);
  if (d == nullptr) throw std::runtime_error(why);
  const std::string key = target_key ? target_key : "";
  const TargetDef* target = nullptr;
  for (const auto& t : targets()) {
    if (t.key == key) {
      target = &t;
      break;
    }
  }
  if (target == nullptr) throw std::runtime_error("unknown target " + key);
  bool variant_ok = false, options_ok = false;
  const ksjson::Value variant = ksjson::parse(variant_json ? variant_json : "{}", &variant_ok);
  const ksjson::Value options = ksjson::parse(options_json ? options_json : "{}", &options_ok);
  if (!variant_ok || !options_ok) throw std::runtime_error("cublaslt: malformed JSON");
  // Owned here until release(), so a throw in a later step destroys the half-built session instead
  // of leaking it.
  auto s = std::make_unique<Session>();
  s->target = target;
  s->drv = d;
  s->precision = variant.str("precision", "");
  s->precision_code = precision_code(s->precision);
  if (s->precision_code < 0) throw std::runtime_error("unsupported precision " + s->precision);
  open_device(*s);
  read_workload(*s, variant.str("path", ""));
  if (s->precision_code == kFp8 || s->precision_code == kA8w8) load_relu_kernel(*s);
  choose_algorithm(*s, variant, options);
  return s.release();
}

}  // namespace ks_lt
