// How much one job costs through the process executor (a line each way, the worker's two threads, the
// raw-output file) beyond measuring the same job in-process. Both run the attempt harness on the fake
// backend, whose timed loop takes no real time, so the difference is the executor's own overhead.
//   worker_round_trip_bench [jobs]     (default 200)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/model/suite.h"
#include "core/stats/np_stats.h"
#include "core/measure/harness.h"
#include "core/worker/in_process_executor.h"
#include "core/worker/process_executor.h"
#include "engine/backends/backend_openers.h"
#include "engine/backends/backend_registry.h"
#include "engine/binding/ffi_backend_binder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes the smallest pack both executors can load: one network whose input and reference hold the
// same four floats. The ids "net" and "net-fp32" in the manifest must stay equal to those main
// puts in the job.
fs::path makePack(const fs::path& dir) {
  fs::create_directories(dir);
  ks::NDArrayMap in, ref;
  in.set("x", ks::NDArray(ks::DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  ref.set("y", ks::NDArray(ks::DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  ks::writeNpz(dir / "in.npz", in);
  ks::writeNpz(dir / "ref.npz", ref);
  std::ofstream(dir / "net.onnx") << "fake";
  std::ofstream(dir / "manifest.json") << R"({"workloads": [{"id": "net", "inputs": "in.npz",
    "reference": "ref.npz", "output_kind": "dense",
    "variants": [{"format": "onnx", "precision": "fp32", "id": "net-fp32", "path": "net.onnx"}]}]})";
  return dir;
}

struct Figures {
  double medianMs, meanMs, minMs;
};

// Runs the jobs one after another and times each from outside ex.run, so everything the executor
// does for a job is in the figure. The count must be at least 1, which main ensures: without a
// sample the median and minimum below would read an empty vector.
Figures timeJobs(ks::BoxExecutor& ex, const ks::Job& job, int jobs) {
  std::vector<double> ms;
  for (int i = 0; i < jobs + 5; ++i) {
    const auto t0 = Clock::now();
    const ks::AttemptResult r = ex.run(job, {}, [] { return false; });
    const auto t1 = Clock::now();
    // Any other outcome ends the benchmark, since the time of a failed job would distort the
    // figures.
    if (!std::holds_alternative<ks::AttemptDone>(r)) {
      std::fprintf(stderr, "job failed: %s\n", ks::attemptKindName(r));
      std::exit(1);
    }
    // With 200 jobs the loop runs 205 times and drops indexes 0 to 4, leaving exactly 200 samples.
    if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // first ones warm up
  }
  double sum = 0;
  for (double v : ms) sum += v;
  std::sort(ms.begin(), ms.end());
  // Needs the sorted order from above. For an even count this is the upper of the two middle
  // values: of 200 samples, index 100.
  return {ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.front()};
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which the lower bound turns into one job.
  const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  ::setenv("KS_FAKE_BACKEND", R"({"latency_ms": 0.01})", 1);
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/ks_worker_bench_XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path pack = makePack(root / "pack");
  const fs::path data = root / "data";

  ks::Job job;
  job.backend = "fake";
  job.target = "fake:cpu";
  job.workload = "net";
  job.variantId = "net-fp32";
  job.cfg.minSeconds = 0.0;
  job.cfg.minIters = 30;
  job.cfg.warmupIters = 2;

  ks::installFfiBackendBinder();
  ks::Suite suite = ks::loadSuite(pack);
  ks::registerDesktopWorkerBackends(data.string(), suite, {{"fake", KS_FAKE_BACKEND_LIB}});
  auto backend = ks::createBackend("fake");
  ks::InProcessExecutor inProcess(ks::measure, {}, {backend}, suite);
  // The worker is a separate process and shares no registry with this one, so it gets the pack,
  // the data folder and the fake library again as arguments.
  ks::ProcessExecutor process({KS_WORKER_PROGRAM, "--workloads", pack.string(), "--data", data.string(),
                               "--backend-lib", std::string("fake=") + KS_FAKE_BACKEND_LIB},
                              data);
  std::printf("jobs per executor and case: %d (after 5 warm-up jobs)\n", jobs);
  for (bool eval : {true, false}) {
    // With eval the cold outputs travel back as a raw-output file; without, the job is two lines only.
    job.cfg.eval = eval;
    const Figures a = timeJobs(inProcess, job, jobs);
    const Figures b = timeJobs(process, job, jobs);
    std::printf("%s\n", eval ? "eval on (raw-output file):" : "eval off:");
    std::printf("  in-process executor : median %.3f ms  mean %.3f ms  min %.3f ms\n", a.medianMs, a.meanMs, a.minMs);
    std::printf("  process executor    : median %.3f ms  mean %.3f ms  min %.3f ms\n", b.medianMs, b.meanMs, b.minMs);
    // The overhead is a difference of two medians, not a median of differences: 1.2 ms and 3.5 ms
    // print 2.3 ms. The goal is printed only; missing it does not change the exit code.
    std::printf("  round-trip overhead : median %.3f ms  mean %.3f ms  (goal <= 5 ms per job)\n",
                b.medianMs - a.medianMs, b.meanMs - a.meanMs);
  }
  // The worker was given paths under root, so it is closed before that folder is deleted.
  process.close();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
