#pragma once
// The reference tool's view of a backend library: the common C interface, opened with dlopen.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/common/ks_backend.h"
#include "core/tensor/nd_array.h"

namespace ks::packref {

struct NamedArray {
  std::string name;
  NDArray array;
};

class BackendLibrary {
 public:
  explicit BackendLibrary(const std::string& path);  // throws when the library or a function is missing
  ~BackendLibrary();
  BackendLibrary(const BackendLibrary&) = delete;
  BackendLibrary& operator=(const BackendLibrary&) = delete;

  std::string cpuTargetKey() const;  // key of the first target whose role is "cpu"

  class Session {
   public:
    Session(const BackendLibrary& lib, void* handle) : lib_(lib), handle_(handle) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    std::vector<NamedArray> predict(const std::vector<NamedArray>& inputs) const;

   private:
    const BackendLibrary& lib_;
    void* handle_;
  };
  std::unique_ptr<Session> open(const std::string& targetKey, const std::string& modelPath) const;

 private:
  void* dl_ = nullptr;
  int (*abi_)() = nullptr;
  char* (*targets_)() = nullptr;
  void* (*open_)(const char*, const char*, const char*, char**) = nullptr;
  int (*predict_)(void*, const ks_tensors*, ks_tensors*, char**) = nullptr;
  void (*close_)(void*) = nullptr;
  void (*free_)(void*) = nullptr;
  void (*tensorsFree_)(ks_tensors*, int) = nullptr;
  void (*configure_)(const char*) = nullptr;
};

}  // namespace ks::packref
