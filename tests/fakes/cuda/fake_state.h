// State of the CUDA test double: its knobs (KSFAKE_*), the registry of live objects, the call log and
// the scripted failures (KSFAKE_FAIL "entry:nth:code,...": that call answers code) and deaths
// (KSFAKE_KILL "entry:nth:signal,...": that call sends the process the signal; nth 0 is every call,
// counted per process). Everything is process-wide and behind one mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define KSFAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace ksfake {

struct Device {
  int pci_id = 0x2684;
  std::string bus_id = "0000:01:00.0";
  std::string model = "NVIDIA GeForce RTX 4090";
  int cc_major = 8;
  int cc_minor = 9;
  bool integrated = false;
  std::string uuid;  // 32 hex digits; empty: the driver has none
  bool accepted = true;
};

struct Algo {
  int id = 0;
  int64_t sleep_us = 0;
  uint64_t workspace = 0;
  bool wrong = false;  // results scaled by one half
  bool nan = false;    // results not a number
  bool fails = false;  // cublasLtMatmul answers an error
};

const std::vector<Device>& devices();
int driver_version();
size_t lt_version();
bool error_strings();
bool skip_math();
int64_t matmul_sleep_us();
// The algorithms offered for a path key such as "3-relu" or "1" (layout, "-relu" with the epilogue).
std::vector<Algo> algos_for(const std::string& path_key);

// Logs the call, dies where a death is scripted for it, and answers its scripted failure code, or 0.
int enter(const char* entry, const std::string& detail = "");

// Registry of live objects: device memory, host memory, streams and cuBLASLt objects.
void track(const void* p, uint64_t size, const char* kind);
// False when p is not live (a double or foreign free).
bool untrack(const void* p, const char* kind);
// True when [p, p + size) lies inside one live object of that kind.
bool inside(const void* p, uint64_t size, const char* kind);
bool live(const void* p, const char* kind);

}  // namespace ksfake
