// Overheads of the cuBLASLt library on the CUDA double, with the double's arithmetic switched off so that
// what is left is the library's own work and the double's bookkeeping:
//  1. per iteration of ks_session_timed_loop against a bare loop that makes the same driver and cuBLASLt
//     calls (upload, L matmuls, download, sync) straight into the double;
//  2. opening a session with a cache hit against opening it with a full search.
// Usage: cublaslt_bench [rounds]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backends/common/ks_backend.h"
#include "backends/cublaslt/chain.h"
#include "backends/cublaslt/loader.h"
#include "backends/cublaslt/session.h"
#include "bench/common/timed_loop_call.h"

namespace {

using ksbench::Clock;
using ksbench::median;
using ksbench::since;
using ksbench::timedLoop;

const std::string kGemm = std::string(KS_LT_FIXTURES) + "/gemm";
const std::string kSha = std::string(64, 'b');

void* open(const std::string& data_dir) {
  const std::string variant =
      R"({"precision":"fp16","path":")" + kGemm + R"(/fp16.gemm","sha256":")" + kSha + R"("})";
  const std::string options = R"({"data_dir":")" + data_dir + R"("})";
  char* err = nullptr;
  void* s = ks_session_open("gpu", variant.c_str(), options.c_str(), &err);
  if (s == nullptr) {
    std::fprintf(stderr, "open failed: %s\n", err ? err : "");
    std::exit(1);
  }
  return s;
}

// The same calls a chain makes, straight into the double.
double bare_loop(ks_lt::Session& s, int iters) {
  const ks_lt::Driver& d = *s.drv;
  const ks_lt::LtApi& api = ks_lt::lt();
  std::vector<unsigned char> in(s.act_bytes), out(s.act_bytes);
  const uint16_t one = 0x3C00, zero = 0;
  const auto t0 = Clock::now();
  for (int n = 0; n < iters; ++n) {
    d.cuMemcpyHtoDAsync_v2(s.act[0], in.data(), s.act_bytes, s.stream);
    int cur = 0;
    for (int32_t i = 0; i < s.layers; ++i) {
      void* a = reinterpret_cast<void*>(s.path.layout == 3 ? s.weights[i] : s.act[cur]);
      void* b = reinterpret_cast<void*>(s.path.layout == 3 ? s.act[cur] : s.weights[i]);
      void* dst = reinterpret_cast<void*>(s.act[1 - cur]);
      api.cublasLtMatmul(s.lt_handle, s.descs[i], &one, a, s.layout_a, b, s.layout_b, &zero, dst, s.layout_c, dst,
                         s.layout_d, &s.algo, reinterpret_cast<void*>(s.workspace), s.workspace_bytes, s.stream);
      cur = 1 - cur;
    }
    d.cuMemcpyDtoHAsync_v2(out.data(), s.act[cur], s.act_bytes, s.stream);
    d.cuStreamSynchronize(s.stream);
  }
  return since(t0) / iters;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string fake = std::string(KS_FAKES_DIR) + "/libksfake_cuda.so";
  ks_cublaslt_configure(("{\"fake_lib\":\"" + fake + "\"}").c_str());
  const std::filesystem::path data = std::filesystem::temp_directory_path() / ("ks-lt-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);

  std::vector<float> x(6 * 16, 0.5f);
  int64_t shape[2] = {6, 16};
  ks_tensor t{const_cast<char*>("x"), KS_FLOAT32, 2, shape, x.data(), static_cast<int64_t>(x.size() * 4)};
  ks_tensors in{&t, 1};
  void* session = open("");
  auto& s = *static_cast<ks_lt::Session*>(session);
  setenv("KSFAKE_SKIP_MATH", "1", 1);  // read by the double at every matmul
  const int iters = 20000;
  std::vector<double> lib, bare;
  for (int r = 0; r < rounds; ++r) {
    lib.push_back(timedLoop(session, &in, iters));
    bare.push_back(bare_loop(s, iters));
  }
  ks_session_close(session);
  unsetenv("KSFAKE_SKIP_MATH");
  std::printf("timed loop, fp16 6x16 x3 chain, double's math off, median of %d rounds of %d iterations:\n", rounds,
              iters);
  std::printf("  library loop %.3f us/iter, bare calls %.3f us/iter, library's own cost %.3f us/iter\n",
              median(lib) * 1e6, median(bare) * 1e6, (median(lib) - median(bare)) * 1e6);

  std::vector<double> search, hit;
  for (int r = 0; r < rounds; ++r) {
    std::filesystem::remove_all(data / "c");
    std::filesystem::create_directories(data / "c");
    auto t0 = Clock::now();
    ks_session_close(open((data / "c").string()));
    search.push_back(since(t0));
    t0 = Clock::now();
    ks_session_close(open((data / "c").string()));
    hit.push_back(since(t0));
  }
  std::printf("session open, median of %d: full search %.1f us, cache hit %.1f us (%.1fx)\n", rounds,
              median(search) * 1e6, median(hit) * 1e6, median(search) / median(hit));
  std::filesystem::remove_all(data);
  return 0;
}
