// The driver half of the CUDA test double: devices from KSFAKE_DEVICES, "device memory" in host memory,
// streams as tokens, copies done at once, and the library's ReLU kernel applied on the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fakes/cuda/fake_state.h"

namespace {

using CUresult = int;
using CUdeviceptr = unsigned long long;

// Status codes the entry points below return. cuGetErrorString has a case for each one, so a code
// added here needs a text there too.
constexpr int kInvalidValue = 1;
constexpr int kOutOfMemory = 2;
constexpr int kNoDevice = 100;
constexpr int kInvalidDevice = 101;
constexpr int kInvalidPtx = 218;
constexpr int kNotFound = 500;

// Negative or too large ordinals give nullptr. The pointer leads into the device list held by the
// shared state, which is built once, so it stays valid between calls and must not be freed.
const ksfake::Device* device_at(int ordinal) {
  const auto& list = ksfake::devices();
  return ordinal >= 0 && static_cast<size_t>(ordinal) < list.size() ? &list[ordinal] : nullptr;
}

// Truncates to fit and ends with a NUL: "abcdef" into a size of 4 leaves "abc". A size of zero or
// less writes nothing, because a negative int cast to size_t would become a huge limit.
void copy_text(char* out, int size, const std::string& text) {
  if (size <= 0) return;
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// Marked maybe_unused because its one caller, cuDeviceGetUuid_v2, drops out when KSFAKE_NO_UUID is
// defined.
[[maybe_unused]] int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Heap record whose address serves as the module handle; cuModuleLoadData creates it and
// cuModuleUnload deletes it.
struct Module {
  int tag = 0;
};
[[maybe_unused]] int g_kernel_token = 0;  // its address is the kernel handle
// The address of element i is the context handle of device i. These are never tracked, so a
// retained context does not count as a live object at exit.
int g_context_tokens[64];

}  // namespace

KSFAKE_EXPORT CUresult cuInit(unsigned int) {
#ifdef KSFAKE_INIT_FAILS
  // The call is still logged and counted, but its injected code is dropped: this build answers
  // kNoDevice whatever KSFAKE_FAIL says.
  ksfake::enter("cuInit");
  return kNoDevice;
#else
  return ksfake::enter("cuInit");
#endif
}

KSFAKE_EXPORT CUresult cuDriverGetVersion(int* v) {
  // The entry points share this opening: enter logs and counts the call and hands back a code
  // injected through KSFAKE_FAIL. Returning it before anything is written leaves the caller's
  // output untouched.
  if (int rc = ksfake::enter("cuDriverGetVersion")) return rc;
  *v = ksfake::driver_version();
  return 0;
}

KSFAKE_EXPORT CUresult cuDeviceGetCount(int* n) {
  if (int rc = ksfake::enter("cuDeviceGetCount")) return rc;
  *n = static_cast<int>(ksfake::devices().size());
  return 0;
}

KSFAKE_EXPORT CUresult cuDeviceGet(int* dev, int ordinal) {
  if (int rc = ksfake::enter("cuDeviceGet", std::to_string(ordinal))) return rc;
  // The device handle is the ordinal itself, so later calls can pass it straight back to
  // device_at, which checks it again.
  if (!device_at(ordinal)) return kInvalidDevice;
  *dev = ordinal;
  return 0;
}

KSFAKE_EXPORT CUresult cuDeviceGetName(char* name, int size, int dev) {
  if (int rc = ksfake::enter("cuDeviceGetName")) return rc;
  const ksfake::Device* d = device_at(dev);
  if (!d) return kInvalidDevice;
  copy_text(name, size, d->model);
  return 0;
}

#ifndef KSFAKE_NO_UUID
KSFAKE_EXPORT CUresult cuDeviceGetUuid_v2(unsigned char* uuid16, int dev) {
  if (int rc = ksfake::enter("cuDeviceGetUuid_v2")) return rc;
  const ksfake::Device* d = device_at(dev);
  if (!d) return kInvalidDevice;
  // A device listed in KSFAKE_DEVICES without a "uuid" has an empty string here and so answers
  // kNotFound. The length test also keeps the loop below within the string.
  if (d->uuid.size() != 32) return kNotFound;
  // Two hex digits make one byte, high half first: "a5" gives 10 * 16 + 5 = 165.
  for (int i = 0; i < 16; ++i)
    uuid16[i] = static_cast<unsigned char>(hex_digit(d->uuid[2 * i]) * 16 + hex_digit(d->uuid[2 * i + 1]));
  return 0;
}
#endif

KSFAKE_EXPORT CUresult cuDeviceGetAttribute(int* value, int attribute, int dev) {
  if (int rc = ksfake::enter("cuDeviceGetAttribute", std::to_string(attribute))) return rc;
  const ksfake::Device* d = device_at(dev);
  if (!d) return kInvalidDevice;
  // Only these three attribute numbers are answered: the integrated flag and the two halves of the
  // compute capability. Others are refused with *value unchanged.
  if (attribute == 18) *value = d->integrated ? 1 : 0;
  else if (attribute == 75) *value = d->cc_major;
  else if (attribute == 76) *value = d->cc_minor;
  else return kInvalidValue;
  return 0;
}

KSFAKE_EXPORT CUresult cuDeviceGetPCIBusId(char* bus, int size, int dev) {
  if (int rc = ksfake::enter("cuDeviceGetPCIBusId")) return rc;
  const ksfake::Device* d = device_at(dev);
  if (!d) return kInvalidDevice;
  copy_text(bus, size, d->bus_id);
  return 0;
}

KSFAKE_EXPORT CUresult cuDevicePrimaryCtxRetain(void** ctx, int dev) {
  if (int rc = ksfake::enter("cuDevicePrimaryCtxRetain")) return rc;
  // The second test keeps the index inside g_context_tokens, which has 64 elements, however many
  // devices the list names.
  if (!device_at(dev) || dev >= 64) return kInvalidDevice;
  *ctx = &g_context_tokens[dev];
  return 0;
}

KSFAKE_EXPORT CUresult cuCtxSetCurrent(void* ctx) {
  if (int rc = ksfake::enter("cuCtxSetCurrent")) return rc;
  // Null is accepted, as it detaches the current context. Nothing is remembered about which
  // context is current, so later calls do not depend on this one.
  const bool known = ctx == nullptr || (ctx >= static_cast<void*>(&g_context_tokens[0]) &&
                                        ctx <= static_cast<void*>(&g_context_tokens[63]));
  return known ? 0 : kInvalidValue;
}

// A stream is a one-byte allocation: its unique address is the handle, and the "stream" kind is
// what the copy, launch and matmul calls look up.
KSFAKE_EXPORT CUresult cuStreamCreate(void** stream, unsigned int) {
  if (int rc = ksfake::enter("cuStreamCreate")) return rc;
  *stream = std::malloc(1);
  ksfake::track(*stream, 1, "stream");
  return 0;
}

KSFAKE_EXPORT CUresult cuStreamDestroy_v2(void* stream) {
  if (int rc = ksfake::enter("cuStreamDestroy_v2")) return rc;
  // Unregistering comes before freeing. The other way round, another thread could be given the
  // same address and register it, and this call would then remove the new entry. An unknown handle
  // is not freed but counted as a bad free.
  if (!ksfake::untrack(stream, "stream")) return kInvalidValue;
  std::free(stream);
  return 0;
}

KSFAKE_EXPORT CUresult cuStreamSynchronize(void* stream) {
  if (int rc = ksfake::enter("cuStreamSynchronize")) return rc;
  // Copies, launches and matmuls finish before they return, so there is nothing to wait for and
  // only the handle is checked.
  return ksfake::live(stream, "stream") ? 0 : kInvalidValue;
}

KSFAKE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* p, size_t bytes) {
  if (int rc = ksfake::enter("cuMemAlloc_v2", std::to_string(bytes))) return rc;
  // A request for zero bytes still gets a unique address, but is tracked with its true size of 0,
  // so no byte of it passes a range check.
  void* mem = std::malloc(bytes ? bytes : 1);
  if (!mem) return kOutOfMemory;
  std::memset(mem, 0xA5, bytes);  // device memory starts as garbage
  ksfake::track(mem, bytes, "device");
  *p = reinterpret_cast<uintptr_t>(mem);
  return 0;
}

KSFAKE_EXPORT CUresult cuMemFree_v2(CUdeviceptr p) {
  if (int rc = ksfake::enter("cuMemFree_v2")) return rc;
  void* mem = reinterpret_cast<void*>(static_cast<uintptr_t>(p));
  // Only the start address of an allocation can be freed; a pointer into its middle is not found
  // and counts as a bad free.
  if (!ksfake::untrack(mem, "device")) return kInvalidValue;
  std::free(mem);
  return 0;
}

// FNV-1a of the bytes, so that a call log tells which host data went up.
static std::string digest(const void* data, size_t bytes) {
  uint32_t h = 2166136261u;
  // Unsigned arithmetic wraps modulo 2^32 as the hash expects. With zero bytes the loop does not
  // run and the log shows the start value, 811c9dc5.
  for (size_t i = 0; i < bytes; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", h);
  return text;
}

KSFAKE_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, void* stream) {
  // The digest is taken before the checks below, so src must be readable for all bytes even when
  // the call is then refused.
  if (int rc = ksfake::enter("cuMemcpyHtoDAsync_v2", digest(src, bytes))) return rc;
  void* d = reinterpret_cast<void*>(static_cast<uintptr_t>(dst));
  // The destination may point into the middle of an allocation, but the whole range must lie in a
  // single "device" object. Host memory fails here because it is tracked under another kind.
  if (!ksfake::inside(d, bytes, "device") || !ksfake::live(stream, "stream")) return kInvalidValue;
  std::memcpy(d, src, bytes);
  return 0;
}

KSFAKE_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, void* stream) {
  if (int rc = ksfake::enter("cuMemcpyDtoHAsync_v2")) return rc;
  const void* s = reinterpret_cast<const void*>(static_cast<uintptr_t>(src));
  // Only the device side can be checked; dst is the caller's own memory and need not be known to
  // the tracker.
  if (!ksfake::inside(s, bytes, "device") || !ksfake::live(stream, "stream")) return kInvalidValue;
  std::memcpy(dst, s, bytes);
  return 0;
}

KSFAKE_EXPORT CUresult cuGetErrorString(CUresult r, const char** text) {
  // The injected code is ignored, so looking up an error text cannot itself be made to fail.
  ksfake::enter("cuGetErrorString");
  const char* t = nullptr;
  switch (r) {
    case 0: t = "no error"; break;
    case kInvalidValue: t = "invalid argument"; break;
    case kOutOfMemory: t = "out of memory"; break;
    case kNoDevice: t = "no CUDA-capable device is detected"; break;
    case kInvalidDevice: t = "invalid device ordinal"; break;
    case kInvalidPtx: t = "a PTX JIT compilation failed"; break;
    case kNotFound: t = "named symbol not found"; break;
    default: break;
  }
  *text = ksfake::error_strings() ? t : nullptr;
  // The status depends on whether the code is known, not on whether texts are switched on. With
  // KSFAKE_NO_ERROR_STRINGS=1 a known code gives 0 and a null text, which callers must handle.
  return t ? 0 : kInvalidValue;
}

#ifndef KSFAKE_NO_HOST_PAIR
KSFAKE_EXPORT CUresult cuMemHostAlloc(void** p, size_t bytes, unsigned int) {
  if (int rc = ksfake::enter("cuMemHostAlloc")) return rc;
  *p = std::malloc(bytes ? bytes : 1);
  if (!*p) return kOutOfMemory;
  // The "host" kind keeps this memory apart from device memory, so passing it where a device
  // pointer belongs is refused.
  ksfake::track(*p, bytes, "host");
  return 0;
}
#endif

#if !defined(KSFAKE_NO_HOST_PAIR) && !defined(KSFAKE_HALF_HOST_PAIR)
// KSFAKE_HALF_HOST_PAIR removes this function alone, which leaves cuMemHostAlloc exported without
// its partner.
KSFAKE_EXPORT CUresult cuMemFreeHost(void* p) {
  if (int rc = ksfake::enter("cuMemFreeHost")) return rc;
  if (!ksfake::untrack(p, "host")) return kInvalidValue;
  std::free(p);
  return 0;
}
#endif

#ifndef KSFAKE_NO_KERNELS
KSFAKE_EXPORT CUresult cuModuleLoadData(void** module, const void* image) {
  if (int rc = ksfake::enter("cuModuleLoadData")) return rc;
  const char* ptx = static_cast<const char*>(image);
  // The image must be NUL-terminated text, as strstr scans it. Nothing is compiled: containing
  // these four strings is enough to load.
  for (const char* needed : {".version 7.0", ".target sm_75", ".address_size 64", ".entry ks_relu_s8"})
    if (std::strstr(ptx, needed) == nullptr) return kInvalidPtx;
  auto* m = new Module;
  ksfake::track(m, sizeof(Module), "module");
  *module = m;
  return 0;
}

KSFAKE_EXPORT CUresult cuModuleGetFunction(void** fn, void* module, const char* name) {
  if (int rc = ksfake::enter("cuModuleGetFunction")) return rc;
  if (!ksfake::live(module, "module")) return kInvalidValue;
  // There is a single kernel, so each module yields the same handle, the address that
  // cuLaunchKernel compares against.
  if (std::strcmp(name, "ks_relu_s8") != 0) return kNotFound;
  *fn = &g_kernel_token;
  return 0;
}

KSFAKE_EXPORT CUresult cuModuleUnload(void* module) {
  if (int rc = ksfake::enter("cuModuleUnload")) return rc;
  if (!ksfake::untrack(module, "module")) return kInvalidValue;
  delete static_cast<Module*>(module);
  return 0;
}
#endif

#if !defined(KSFAKE_NO_KERNELS) && !defined(KSFAKE_NO_LAUNCH)
// Zeroes every byte with bit 7 set, after checking the launch shape the library promises.
KSFAKE_EXPORT CUresult cuLaunchKernel(void* fn, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                                      unsigned bz, unsigned shared, void* stream, void** params, void** extra) {
  if (int rc = ksfake::enter("cuLaunchKernel")) return rc;
  // Arguments must come through params; the extra buffer and shared memory are refused.
  if (fn != &g_kernel_token || params == nullptr || extra != nullptr || shared != 0) return kInvalidValue;
  if (!ksfake::live(stream, "stream")) return kInvalidValue;
  // Each params entry points at an argument value: first the device address, then the 64-bit byte
  // count.
  const CUdeviceptr base = *static_cast<CUdeviceptr*>(params[0]);
  const uint64_t n = *static_cast<uint64_t*>(params[1]);
  // One block per 256 bytes, rounded up, at least 1 and at most 4096: n = 0 and n = 256 give 1, n
  // = 257 gives 2, and n = 1048577 would need 4097 but is held at 4096.
  const uint64_t blocks = n == 0 ? 1 : (n + 255) / 256 < 4096 ? (n + 255) / 256 : 4096;
  if (gx != blocks || gy != 1 || gz != 1 || bx != 256 || by != 1 || bz != 1) return kInvalidValue;
  auto* bytes = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(base));
  // The range is checked before the loop writes. With signed bytes bit 7 means negative, so 0x80
  // to 0xFF become 0 and 0x7F stays.
  if (!ksfake::inside(bytes, n, "device")) return kInvalidValue;
  for (uint64_t i = 0; i < n; ++i)
    if (bytes[i] & 0x80) bytes[i] = 0;
  return 0;
}
#endif

#ifndef KSFAKE_NO_IDENTITY
KSFAKE_EXPORT int ksfake_identity(int ordinal, int* pci_device, char* bus, int bus_size, char* model,
                                  int model_size) {
  // The result here is 1 or 0, not a driver status, so an injected code is ignored while the call
  // is still logged and counted.
  ksfake::enter("ksfake_identity", std::to_string(ordinal));
  const ksfake::Device* d = device_at(ordinal);
  // An unknown ordinal and a device marked "accepted": false look the same to the caller: 0, with
  // no output written.
  if (!d || !d->accepted) return 0;
  *pci_device = d->pci_id;
  copy_text(bus, bus_size, d->bus_id);
  copy_text(model, model_size, d->model);
  return 1;
}
#endif
