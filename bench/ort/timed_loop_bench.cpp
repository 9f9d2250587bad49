// Overhead of the native timed loop against a bare loop of the runtime's own bound run call, same process,
// same session, same bound inputs. Rounds alternate the two so that machine noise hits both alike.
// Usage: ort_timed_loop_bench [rounds]
#include "backends/common/ks_backend.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/session.h"
#include "bench/common/timed_loop_call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ksbench::Clock;
using ksbench::median;
using ksbench::since;
using ksbench::timedLoop;

struct Input {
  std::string name;
  std::vector<int64_t> shape;
  std::vector<float> data;
};

// Seconds per iteration of RunWithBinding in a bare loop, inputs and outputs bound once.
double bareLoop(const ks_ort::Session& s, const ks_tensors* in, int iters) {
  const OrtApi& api = ks_ort::ort();
  auto values = ks_ort::make_inputs(s, in, 0, in->count);
  ks_ort::IoBindingPtr binding;
  ks_ort::check(api.CreateIoBinding(s.session, binding.out()));
  for (size_t i = 0; i < values.size(); ++i)
    ks_ort::check(api.BindInput(binding.get(), s.input_names[i].c_str(), values[i].get()));
  OrtMemoryInfo* mem = nullptr;
  ks_ort::check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));
  for (const auto& name : s.output_names) ks_ort::check(api.BindOutputToDevice(binding.get(), name.c_str(), mem));
  ks_ort::check(api.RunWithBinding(s.session, nullptr, binding.get()));  // allocates the outputs once
  auto t0 = Clock::now();
  for (int i = 0; i < iters; ++i) ks_ort::check(api.RunWithBinding(s.session, nullptr, binding.get()));
  double secs = since(t0);
  api.ReleaseMemoryInfo(mem);
  return secs / iters;
}

void bench(const char* label, const std::string& model, std::vector<Input> inputs, int iters, int rounds) {
  std::string variant = std::string("{\"path\":\"") + KS_ORT_MODELS + "/" + model + "\"}";
  char* err = nullptr;
  void* session = ks_session_open("cpu", variant.c_str(), "{}", &err);
  if (!session) {
    std::fprintf(stderr, "open %s: %s\n", model.c_str(), err ? err : "");
    std::exit(1);
  }
  std::vector<ks_tensor> items;
  for (auto& in : inputs)
    items.push_back({in.name.data(), KS_FLOAT32, static_cast<int32_t>(in.shape.size()), in.shape.data(),
                     in.data.data(), static_cast<int64_t>(in.data.size() * sizeof(float))});
  ks_tensors list{items.data(), static_cast<int32_t>(items.size())};
  const auto& s = *static_cast<ks_ort::Session*>(session);

  double reported = 0;
  timedLoop(session, &list, std::max(1, iters / 10), &reported);  // warm both paths
  bareLoop(s, &list, std::max(1, iters / 10));
  std::vector<double> a, b, rep;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(timedLoop(session, &list, iters, &reported));
    rep.push_back(reported);
    b.push_back(bareLoop(s, &list, iters));
  }
  // Medians, and minima: on a shared machine the fastest round is the one least disturbed by others.
  double ma = median(a), mb = median(b), mr = median(rep);
  double na = *std::min_element(a.begin(), a.end()), nb = *std::min_element(b.begin(), b.end());
  std::printf("%-16s iters %7d x %d rounds | median: timed loop %10.3f us/iter (reported %10.3f), bare %10.3f, "
              "overhead %+8.3f us/iter, ratio bare/loop %.4f | min: loop %10.3f, bare %10.3f, overhead %+8.3f, "
              "ratio %.4f\n",
              label, iters, rounds, ma * 1e6, mr * 1e6, mb * 1e6, (ma - mb) * 1e6, mb / ma, na * 1e6, nb * 1e6,
              (na - nb) * 1e6, nb / na);
  ks_session_close(session);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) rounds = 1;
  bench("tiny add", "tiny.onnx", {{"x", {1, 4}, {1, 2, 3, 4}}, {"y", {1, 4}, {10, 20, 30, 40}}}, 200000, rounds);
  const int n = 1024;
  std::vector<float> m(static_cast<size_t>(n) * n);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i % 97) * 0.01f;
  bench("matmul 1024 fp32", "matmul_1024.onnx", {{"a", {n, n}, m}, {"b", {n, n}, m}}, 40, rounds);
  std::printf("goals: tiny overhead < 1 us/iter; matmul ratio >= 0.99\n");
  return 0;
}
