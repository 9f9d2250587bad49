/*
 * Picks the matrix layout path and cuBLASLt algorithm for a session by running them. Each
 * candidate computes the same probe input, row_snr compares its output with reference rows, and
 * the fastest one that agrees wins. A cache entry is tried first, but it too must be offered again
 * and pass one chain run. Trials work directly on the session, replacing its layouts, descriptors,
 * weights and workspace, so the winner has to be rebuilt after the search. The host copy of the
 * weights is released at the end of a successful choice.
 */
#include "backends/cublaslt/algorithm.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "backends/cublaslt/algo_cache.h"
#include "backends/cublaslt/chain.h"
#include "backends/cublaslt/reference.h"

namespace ks_lt {

namespace {

using Clock = std::chrono::steady_clock;

// The lowest row_snr result that counts as a correct computation, for cached and searched
// algorithms alike.
constexpr double kAgreeDb = 15.0;
// A soft limit, looked at between runs and never during one. It ends the trials only once some
// algorithm has agreed; until then the search goes on past it.
constexpr double kSearchSeconds = 20.0;

struct Types {
  int ab, c, d, compute, scale;
};

// kFp8 is the one case where C and D differ: C is 16-bit while the output D is 8-bit. Codes
// without a case of their own get the 8-bit integer types.
Types types_for(int32_t code) {
  switch (code) {
    case kFp16: return {kR16F, kR16F, kR16F, kCompute16F, kR16F};
    case kBf16: return {kR16BF, kR16BF, kR16BF, kCompute32F, kR32F};
    case kTf32: return {kR32F, kR32F, kR32F, kCompute32FFastTf32, kR32F};
    case kFp8: return {kR8F_E4M3, kR16F, kR8F_E4M3, kCompute32F, kR32F};
    default: return {kR8I, kR8I, kR8I, kCompute32I, kR32F};
  }
}

struct Dims {
  uint64_t rows, cols;
  int64_t ld;
  int order;
};

// The caller owns the returned layout. If setting the order fails, the layout is destroyed before
// lt_check reports it, because the caller never receives the handle.
cublasLtMatrixLayout_t make_layout(int type, const Dims& d) {
  const LtApi& api = lt();
  cublasLtMatrixLayout_t layout = nullptr;
  lt_check(api.cublasLtMatrixLayoutCreate(&layout, type, d.rows, d.cols, d.ld), "layout");
  const int32_t order = d.order;
  const cublasStatus_t st = api.cublasLtMatrixLayoutSetAttribute(layout, kLayoutOrder, &order, 4);
  if (st != 0) {
    api.cublasLtMatrixLayoutDestroy(layout);
    lt_check(st, "layout order");
  }
  return layout;
}

void set_desc(cublasLtMatmulDesc_t desc, int attr, const void* value, size_t size, const char* what) {
  lt_check(lt().cublasLtMatmulDescSetAttribute(desc, attr, value, size), what);
}

// Also cleans up a path that was only partly built. It leaves null layouts and no descriptors, so
// calling it again does no harm.
void destroy_path(Session& s) {
  const LtApi& api = lt();
  for (auto* layout : {&s.layout_a, &s.layout_b, &s.layout_c, &s.layout_d}) {
    if (*layout) api.cublasLtMatrixLayoutDestroy(*layout);
    *layout = nullptr;
  }
  for (auto desc : s.descs) api.cublasLtMatmulDescDestroy(desc);
  s.descs.clear();
}

// The workspace only grows: after a 4 MiB request, one for 1 MiB keeps the larger block. Old
// contents are not carried over. Pointer and size are cleared before dev_alloc, so if that throws,
// the session does not keep a freed address.
void grow_workspace(Session& s, uint64_t need) {
  if (need <= s.workspace_bytes) return;
  if (s.workspace) s.drv->cuMemFree_v2(s.workspace);
  s.workspace = 0;
  s.workspace_bytes = 0;
  s.workspace = dev_alloc(s, need);
  s.workspace_bytes = need;
}

// The agreement of one chain run of this algorithm on the current path.
double trial(Session& s, const KsLtHeuristicResult& h, const std::vector<unsigned char>& probe,
             std::vector<unsigned char>& out, const std::vector<int64_t>& rows, const std::vector<double>& ref) {
  run_chain(s, h.algo, probe.data(), out.data());
  return row_snr(s, out.data(), rows, ref);
}

struct Choice {
  // Points into the static lists of paths_for, so it stays valid after the search loop has moved
  // on.
  const Path* path = nullptr;
  KsLtAlgo algo{};
  double seconds = 0;
};

struct Search {
  Session& s;
  cublasLtMatmulPreference_t pref;
  const std::vector<unsigned char>& probe;
  std::vector<unsigned char>& out;
  const std::vector<int64_t>& rows;
  const std::vector<double>& ref;
  ksjson::Writer candidates{'['};
  std::string why;
  std::optional<Choice> best;
  // The clock starts at construction and covers all paths together, not each one separately.
  Clock::time_point start = Clock::now();
  bool any_offered = false;

  Search(Session& session, cublasLtMatmulPreference_t preference, const std::vector<unsigned char>& probe_bytes,
         std::vector<unsigned char>& output, const std::vector<int64_t>& sampled, const std::vector<double>& reference)
      : s(session), pref(preference), probe(probe_bytes), out(output), rows(sampled), ref(reference) {}

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
  bool out_of_time() const { return best && elapsed() > kSearchSeconds; }

  // Tries one algorithm on the path already built and adds one object to candidates, whatever
  // happens. The result members are written after the runs and the comparison are done, so an
  // exception from those leaves an object with just path, id and error.
  void try_entry(const Path& p, const KsLtHeuristicResult& h, bool first) {
    candidates.open('{');
    candidates.key("path");
    candidates.str(p.name);
    candidates.key("id");
    candidates.integer(algo_id_of(h.algo));
    try {
      upload_weights_for(s, p.layout);
      grow_workspace(s, h.workspaceSize);
      // The first algorithm of a path gets one untimed run, so that one-time costs do not count
      // against it.
      if (first) run_chain(s, h.algo, probe.data(), out.data());
      double best_s = 1e30;
      for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        run_chain(s, h.algo, probe.data(), out.data());
        best_s = std::min(best_s, std::chrono::duration<double>(Clock::now() - t0).count());
        // Checked after a run, so at least one timing exists even when the limit has already
        // passed.
        if (run < 2 && elapsed() > kSearchSeconds) break;
      }
      const double snr = row_snr(s, out.data(), rows, ref);
      candidates.key("s");
      candidates.num(best_s);
      candidates.key("ref_db");
      candidates.num(snr);
      candidates.key("agrees");
      candidates.boolean(snr >= kAgreeDb);
      // Speed counts only among algorithms that agree. The comparison is strict, so on equal times
      // the earlier one stays.
      if (snr >= kAgreeDb && (!best || best->seconds > best_s)) best = Choice{&p, h.algo, best_s};
    } catch (const std::exception& e) {
      candidates.key("error");
      candidates.str(e.what());
    }
    candidates.close('}');
  }

  void try_path(const Path& p) {
    const std::string sep = why.empty() ? "" : ", ";
    // Such a path cannot run without the kernel, so it is noted in why and skipped before anything
    // is built.
    if (p.relu == 1 && s.relu_kernel == nullptr) {
      why += sep + p.name + " (no ReLU kernel)";
      return;
    }
    std::vector<KsLtHeuristicResult> list;
    try {
      build_path(s, p);
      list = offered(s, pref);
    } catch (const std::exception&) {
      // A path that cannot be built is treated like one with no algorithm on offer, and the search
      // moves on to the next.
      list.clear();
    }
    if (list.empty()) {
      why += sep + p.name;
      return;
    }
    // run_chain is given no path of its own, so the session must name the current one before the
    // first trial.
    s.path = p;
    for (size_t i = 0; i < list.size(); ++i) {
      // Once time is up, later paths are still built and queried, but none of their algorithms is
      // run.
      if (out_of_time()) break;
      try_entry(p, list[i], i == 0);
    }
    any_offered = true;
  }

  void run() {
    for (const Path& p : paths_for(s.precision_code)) {
      // Paths with relu 2 are a fallback for when nothing has agreed so far. Leaving the loop
      // skips no other kind, because paths_for puts them last in its lists.
      if (p.relu == 2 && best) break;
      try_path(p);
    }
    candidates.close(']');
  }
};

// A cache entry that still stands: its path and algorithm are offered and agree after one chain.
bool take_cache(Session& s, const CacheEntry& e, cublasLtMatmulPreference_t pref,
                const std::vector<unsigned char>& probe, std::vector<unsigned char>& out,
                const std::vector<int64_t>& rows, const std::vector<double>& ref) {
  // The entry holds the path by name only. A name that is not in the list for this precision makes
  // the entry useless, and the full search follows.
  const Path* path = nullptr;
  for (const Path& p : paths_for(s.precision_code))
    if (e.path == p.name) {
      path = &p;
      break;
    }
  if (path == nullptr || (path->relu == 1 && s.relu_kernel == nullptr)) return false;
  try {
    build_path(s, *path);
    for (const auto& h : offered(s, pref)) {
      // The stored hex is only compared, so the algorithm that runs is one the library has just
      // offered, never bytes loaded from the file.
      if (algo_hex(h.algo) != e.algo) continue;
      upload_weights_for(s, path->layout);
      grow_workspace(s, h.workspaceSize);
      s.path = *path;
      // Returning here leaves this path built in the session. That is harmless to the search,
      // since build_path first destroys what it finds.
      if (trial(s, h, probe, out, rows, ref) < kAgreeDb) return false;
      s.algo = h.algo;
      s.algo_id = algo_id_of(h.algo);
      s.candidates = e.candidates;
      return true;
    }
  } catch (const std::exception&) {
  }
  // Reached when the algorithm is no longer offered or when a step threw; either way the caller
  // falls back to the search.
  return false;
}

// Destroys the preference on every way out of choose_algorithm, including its exceptions.
struct Preference {
  cublasLtMatmulPreference_t p = nullptr;
  ~Preference() {
    if (p) lt().cublasLtMatmulPreferenceDestroy(p);
  }
};

}  // namespace

// Each entry is a name, a layout number for build_path and a relu mode. Mode 0 puts the ReLU into
// the multiplication as its epilogue, and mode 1 needs the session's kernel. The lists are static
// because Choice keeps pointers to their elements, and Search::run relies on mode 2 coming last.
const std::vector<Path>& paths_for(int32_t code) {
  static const std::vector<Path> wide = {{"tn-swap-relu", 3, 0}, {"nn-row-relu", 0, 0}};
  static const std::vector<Path> fp8 = {{"tn-swap-relu", 3, 0},
                                        {"tn-swap-gpu-relu", 3, 1},
                                        {"tn-mixed-relu", 1, 0},
                                        {"tn-mixed-host-relu", 1, 2},
                                        {"tn-col-host-relu", 2, 2}};
  static const std::vector<Path> a8w8 = {{"tn-swap-gpu-relu", 3, 1},
                                         {"tn-mixed-gpu-relu", 1, 1},
                                         {"tn-mixed-host-relu", 1, 2},
                                         {"tn-col-host-relu", 2, 2},
                                         {"nn-row-host-relu", 0, 2}};
  return code == kFp8 ? fp8 : code == kA8w8 ? a8w8 : wide;
}

void build_path(Session& s, const Path& p) {
  // Frees the previous path first. New handles go into the session as soon as they exist, so if a
  // later step throws, the next call frees them here.
  destroy_path(s);
  const Types t = types_for(s.precision_code);
  const uint64_t m = static_cast<uint64_t>(s.m), k = static_cast<uint64_t>(s.k);
  const int64_t ik = s.k, im = s.m;
  Dims a{}, b{}, cd{};
  switch (p.layout) {
    case 0: a = {m, k, ik, kOrderRow}, b = {k, k, ik, kOrderRow}, cd = {m, k, ik, kOrderRow}; break;
    // A is the same memory as in case 0, described the other way round. With k = 4, row 1 column 2
    // is element 1 * 4 + 2 = 6; as a column-major k by m matrix it is row 2 of column 1, again 2 +
    // 4 = 6.
    case 1: a = {k, m, ik, kOrderCol}, b = {k, k, ik, kOrderRow}, cd = {m, k, ik, kOrderRow}; break;
    // Here the output is column-major with m as its leading dimension, so its elements lie in a
    // different order from those of A.
    case 2: a = {k, m, ik, kOrderCol}, b = {k, k, ik, kOrderCol}, cd = {m, k, im, kOrderCol}; break;
    // The operands trade places: the k by k matrix becomes A and the k by m one B, giving a k by m
    // result.
    default: a = {k, k, ik, kOrderCol}, b = {k, m, ik, kOrderCol}, cd = {k, m, ik, kOrderCol}; break;
  }
  s.layout_a = make_layout(t.ab, a);
  s.layout_b = make_layout(t.ab, b);
  s.layout_c = make_layout(t.c, cd);
  s.layout_d = make_layout(t.d, cd);
  const LtApi& api = lt();
  for (int32_t i = 0; i < s.layers; ++i) {
    cublasLtMatmulDesc_t desc = nullptr;
    lt_check(api.cublasLtMatmulDescCreate(&desc, t.compute, t.scale), "descriptor");
    s.descs.push_back(desc);
    // A is transposed in all layouts but 0. In layouts 1 and 2 this turns the k by m description
    // back into m by k, so that it fits the k by k matrix B.
    const int32_t transa = p.layout != 0 ? kOpT : kOpN, transb = kOpN, epilogue = kEpilogueRelu;
    set_desc(desc, kDescTransA, &transa, 4, "transa");
    set_desc(desc, kDescTransB, &transb, 4, "transb");
    if (p.relu == 0) set_desc(desc, kDescEpilogue, &epilogue, 4, "epilogue");
    if (s.precision_code == kFp8) {
      // Each layer has three 4-byte scales in a row, so layer 2 starts at byte 24 with its others
      // at 28 and 32. Layout 3 swaps the first two because its operands are swapped.
      const CUdeviceptr base = s.scales_dev + 12 * static_cast<CUdeviceptr>(i);
      const CUdeviceptr sa = p.layout == 3 ? base + 4 : base, sb = p.layout == 3 ? base : base + 4, sd = base + 8;
      set_desc(desc, kDescAScalePointer, &sa, 8, "scale a");
      set_desc(desc, kDescBScalePointer, &sb, 8, "scale b");
      set_desc(desc, kDescDScalePointer, &sd, 8, "scale d");
    }
  }
}

// Asks with the first descriptor on behalf of all layers, which differ at most in their scale
// addresses. A failed query and a path without descriptors both give an empty list.
std::vector<KsLtHeuristicResult> offered(Session& s, cublasLtMatmulPreference_t preference) {
  KsLtHeuristicResult results[4] = {};
  int returned = 0;
  std::vector<KsLtHeuristicResult> out;
  if (s.descs.empty() ||
      lt().cublasLtMatmulAlgoGetHeuristic(s.lt_handle, s.descs[0], s.layout_a, s.layout_b, s.layout_c, s.layout_d,
                                          preference, 4, results, &returned) != 0)
    return out;
  // Results with a non-zero state are dropped, and the count is capped at the size of the array.
  for (int i = 0; i < std::min(returned, 4); ++i)
    if (results[i].state == 0) out.push_back(results[i]);
  return out;
}

int32_t algo_id_of(const KsLtAlgo& algo) {
  // Stays -1 if the library writes no id.
  int32_t id = -1;
  size_t written = 0;
  lt().cublasLtMatmulAlgoConfigGetAttribute(&algo, kAlgoConfigId, &id, 4, &written);
  return id;
}

void choose_algorithm(Session& s, const ksjson::Value& variant, const ksjson::Value& options) {
  const LtApi& api = lt();
  Preference pref;
  lt_check(api.cublasLtMatmulPreferenceCreate(&pref.p), "preference");
  // The workspace limit is 32 MiB from major version 9 on and 4 MiB below it.
  const uint64_t max_ws = s.target->cc_major >= 9 ? 33554432ull : 4194304ull;
  lt_check(api.cublasLtMatmulPreferenceSetAttribute(pref.p, kPrefMaxWorkspaceBytes, &max_ws, 8),
           "workspace preference");
  s.relu_staging.alloc(s.drv, s.act_bytes);
  s.transpose_scratch.alloc(s.drv, s.act_bytes);
  s.pinned = s.relu_staging.pinned;
  const std::vector<unsigned char> probe = probe_input(s);
  std::vector<int64_t> rows;
  // rows goes in empty and is used together with ref in each later comparison, so the two must
  // stay a pair.
  const std::vector<double> ref = reference_rows(s, probe, rows);
  std::vector<unsigned char> out(s.act_bytes, 0);
  int driver_version = 0;
  s.drv->cuDriverGetVersion(&driver_version);
  const std::string cache = cache_path(options.str("data_dir", ""), variant.str("sha256", ""), s.target->uuid,
                                       api.cublasLtGetVersion(), driver_version);
  if (!cache.empty()) {
    if (auto entry = read_cache(cache); entry && take_cache(s, *entry, pref.p, probe, out, rows, ref)) {
      // Swapping with an empty vector gives the memory back at once, whereas clear would keep the
      // capacity.
      std::vector<unsigned char>().swap(s.host_weights);
      return;
    }
  }
  Search search(s, pref.p, probe, out, rows, ref);
  search.run();
  // The two failures are kept apart: here no path had an algorithm to try, and the message lists
  // the paths; below, some were tried but none agreed, and the message carries their measurements.
  if (!search.any_offered)
    throw std::runtime_error("cuBLASLt offers no algorithm for " + s.precision + " (" + search.why + ")");
  if (!search.best)
    throw std::runtime_error("no cuBLASLt path computed " + s.precision + " correctly: " + search.candidates.out);
  // The session still holds the path tried last, which need not be the winner, so the winner's
  // layouts, descriptors and weights are put back.
  build_path(s, *search.best->path);
  upload_weights_for(s, search.best->path->layout);
  s.path = *search.best->path;
  s.algo = search.best->algo;
  s.algo_id = algo_id_of(s.algo);
  s.candidates = search.candidates.out;
  std::vector<unsigned char>().swap(s.host_weights);
  // Written last, once the choice is complete. A failed write does not affect the session; the
  // next start merely searches again.
  if (!cache.empty()) write_cache(cache, s.path.name, s.algo_id, s.algo, s.candidates);
}

}  // namespace ks_lt
