// The cuBLASLt half of the CUDA test double: descriptors and layouts as plain records, algorithm
// proposals from KSFAKE_ALGOS, and a matmul that really computes on the CPU with the device's rounding.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "backends/cublaslt/formats.h"
#include "tests/fakes/cuda/fake_state.h"

namespace {

using Status = int;
// Library status codes, numbered separately from the driver's: an invalid value is 7 here but 1
// there.
constexpr Status kNotInitialized = 1;
constexpr Status kInvalidValue = 7;
constexpr Status kExecutionFailed = 13;
constexpr Status kNotSupported = 15;

struct Handle {
  int tag = 0;
};

// Shape and storage of one matrix. ld is the step, in elements, between neighbouring columns or
// rows, depending on order.
struct Layout {
  int type = 0;
  uint64_t rows = 0, cols = 0;
  int64_t ld = 0;
  int order = 0;  // 0 column-major, 1 row-major
};

// Settings of one multiplication. The scale pointers are borrowed: the numbers are read through
// them when cublasLtMatmul runs, so they must stay valid until then. Null means no scaling.
struct Desc {
  int compute = 0, scale = 0;
  int transa = 0, transb = 0, epilogue = 0;
  const float* scale_a = nullptr;
  const float* scale_b = nullptr;
  const float* scale_d = nullptr;
};

// The workspace limit starts at 0, so until it is raised the heuristic offers only algorithms that
// need no workspace.
struct Pref {
  uint64_t max_workspace = 0;
};

// The caller carries this record from the heuristic to the matmul. The double keeps the algorithm
// id in the first word.
struct AlgoBytes {
  uint64_t data[8];
};

// The caller allocates an array of these, so size and field order must match its own declaration:
// 64 + 8 + 4 + 4 + 16 = 96 bytes.
struct HeuristicResult {
  AlgoBytes algo;
  size_t workspace;
  int state;
  float waves;
  int reserved[4];
};
static_assert(sizeof(HeuristicResult) == 96, "heuristic result");

// The kind string is the object's type tag: destroy and the live checks must name the same one, or
// they treat the pointer as unknown.
template <typename T>
Status make(T** out, const char* kind) {
  *out = new T;
  ksfake::track(*out, sizeof(T), kind);
  return 0;
}

template <typename T>
Status destroy(T* p, const char* kind) {
  // A null, repeated or wrong-kind pointer stops here and is not deleted, so the object it may
  // really belong to stays alive.
  if (!ksfake::untrack(p, kind)) return kInvalidValue;
  delete p;
  return 0;
}

// Bytes per element for the supported type numbers. 0 means unsupported, which
// cublasLtMatrixLayoutCreate uses to refuse a layout, so a new type also needs cases in
// read_element and write_element.
int element_size(int type) {
  switch (type) {
    case 0: return 4;
    case 2: case 14: return 2;
    case 3: case 28: return 1;
    default: return 0;
  }
}

// Decodes one element to double. The index counts elements, not bytes, and memcpy avoids any
// alignment demand on base.
double read_element(const unsigned char* base, uint64_t index, int type) {
  switch (type) {
    case 0: {
      float f;
      std::memcpy(&f, base + 4 * index, 4);
      return f;
    }
    case 2: {
      uint16_t h;
      std::memcpy(&h, base + 2 * index, 2);
      return ks_lt::f16_to_f32(h);
    }
    case 14: {
      uint16_t h;
      std::memcpy(&h, base + 2 * index, 2);
      return ks_lt::bf16_to_f32(h);
    }
    // The cast restores the sign: byte 0xFF reads as -1, not 255.
    case 3: return static_cast<int8_t>(base[index]);
    case 28: return ks_lt::e4m3_to_f32(base[index]);
    default: return 0;
  }
}

void write_element(unsigned char* base, uint64_t index, int type, double v) {
  // The value is narrowed to float first, so the smaller formats are rounded from the float and
  // not from the double.
  const float f = static_cast<float>(v);
  switch (type) {
    case 0: std::memcpy(base + 4 * index, &f, 4); break;
    case 2: {
      const uint16_t h = ks_lt::f32_to_f16(f);
      std::memcpy(base + 2 * index, &h, 2);
      break;
    }
    case 14: {
      const uint16_t h = ks_lt::f32_to_bf16(f);
      std::memcpy(base + 2 * index, &h, 2);
      break;
    }
    case 3: base[index] = static_cast<unsigned char>(ks_lt::f32_to_i8(f, -128)); break;
    case 28: base[index] = ks_lt::f32_to_e4m3(f); break;
    default: break;
  }
}

// Element index of row r, column c. With ld = 8, row 2 and column 3 lie at 2 * 8 + 3 = 19
// row-major and at 3 * 8 + 2 = 26 column-major.
uint64_t offset_of(const Layout& l, uint64_t r, uint64_t c) {
  return l.order == 1 ? r * static_cast<uint64_t>(l.ld) + c : c * static_cast<uint64_t>(l.ld) + r;
}

// Bytes from the first element to the last, without padding after the final row or column. Three
// rows of 5 floats with ld = 8, row-major, span (2 * 8 + 5) * 4 = 84 bytes.
uint64_t extent_bytes(const Layout& l) {
  const uint64_t outer = l.order == 1 ? l.rows : l.cols;
  const uint64_t inner = l.order == 1 ? l.cols : l.rows;
  // Without this, outer - 1 would wrap around to a huge unsigned number.
  if (outer == 0) return 0;
  return ((outer - 1) * static_cast<uint64_t>(l.ld) + inner) * element_size(l.type);
}

// The layout number the library builds, read back from the descriptor and layouts.
std::string path_key(const Desc& d, const Layout& a, const Layout& b, const Layout& dl) {
  // Layouts 2 and 3 have the same transposition and orders and differ only in shape: when D has as
  // many rows as A it is 3, otherwise 2, so that test must come first. Unmatched combinations give
  // "-1". Layout 0 with ReLU gives "0-relu", the form of the keys in KSFAKE_ALGOS.
  int layout = -1;
  if (d.transa == 0 && a.order == 1 && b.order == 1 && dl.order == 1) layout = 0;
  else if (d.transa == 1 && a.order == 0 && b.order == 1 && dl.order == 1) layout = 1;
  else if (d.transa == 1 && a.order == 0 && b.order == 0 && dl.order == 0 && dl.rows != a.rows) layout = 2;
  else if (d.transa == 1 && a.order == 0 && b.order == 0 && dl.order == 0) layout = 3;
  return std::to_string(layout) + (d.epilogue == 2 ? "-relu" : "");
}

// The result points into the list passed in, so that list must outlive it.
const ksfake::Algo* find_algo(const std::vector<ksfake::Algo>& list, int id) {
  for (const auto& a : list)
    if (a.id == id) return &a;
  return nullptr;
}

double alpha_value(const Desc& d, const void* alpha) {
  // Alpha has the width of the descriptor's scale type: two bytes for half precision, otherwise
  // four bytes read as float.
  if (d.scale == 2) {
    uint16_t h;
    std::memcpy(&h, alpha, 2);
    return ks_lt::f16_to_f32(h);
  }
  float f;
  std::memcpy(&f, alpha, 4);
  return f;
}

double input_value(const unsigned char* base, uint64_t index, int type, int compute) {
  const double v = read_element(base, index, type);
  // Compute type 77 rounds the inputs before multiplying, while the sum is still kept in double.
  return compute == 77 ? ks_lt::tf32_round(static_cast<float>(v)) : v;
}

// D = scale_d * (alpha * scale_a * scale_b * op(A) op(B)), ReLU when the epilogue asks, then encoded.
void compute(const Desc& d, double alpha, const unsigned char* A, const Layout& la, const unsigned char* B,
             const Layout& lb, unsigned char* D, const Layout& ld, const ksfake::Algo& algo) {
  const uint64_t m = ld.rows, n = ld.cols;
  // k is the length of the dot products. A transposed A is stored as k by m, so k is then its row
  // count.
  const uint64_t k = d.transa ? la.rows : la.cols;
  // The input scales join alpha in one factor: alpha 1, scales 0.5 and 0.25 and a sum of 40 give
  // 5, and an output scale of 2 makes that 10.
  double factor = alpha;
  if (d.scale_a) factor *= *d.scale_a;
  if (d.scale_b) factor *= *d.scale_b;
  const double dscale = d.scale_d ? *d.scale_d : 1.0;
  // Row r of op(A) is decoded once and reused for all n columns.
  std::vector<double> row_a(k);
  for (uint64_t r = 0; r < m; ++r) {
    for (uint64_t i = 0; i < k; ++i)
      row_a[i] = input_value(A, d.transa ? offset_of(la, i, r) : offset_of(la, r, i), la.type, d.compute);
    for (uint64_t c = 0; c < n; ++c) {
      double acc = 0;
      // Compute type 72 sums in 32-bit integers, so the sum is exact and rounding begins only when
      // the factor is applied.
      if (d.compute == 72) {
        int32_t iacc = 0;
        for (uint64_t i = 0; i < k; ++i)
          iacc += static_cast<int32_t>(row_a[i]) * static_cast<int32_t>(read_element(B, offset_of(lb, i, c), lb.type));
        acc = iacc;
      } else {
        // Skipping zeros in A also means that an infinity or NaN in B opposite a zero does not
        // turn the sum into NaN.
        for (uint64_t i = 0; i < k; ++i)
          if (row_a[i] != 0) acc += row_a[i] * input_value(B, offset_of(lb, i, c), lb.type, d.compute);
      }
      double v = factor * acc;
      // ReLU comes after the factor but before the output scale, so it judges the sign of the
      // value in real units.
      if (d.epilogue == 2 && v < 0) v = 0;
      v *= dscale;
      // The faults set for an algorithm go in before encoding: "wrong" halves the result, and
      // "nan" replaces it even if both are set.
      if (algo.wrong) v *= 0.5;
      if (algo.nan) v = std::numeric_limits<double>::quiet_NaN();
      write_element(D, offset_of(ld, r, c), ld.type, v);
    }
  }
}

bool device_span(const void* p, const Layout& l) { return ksfake::inside(p, extent_bytes(l), "device"); }

}  // namespace

KSFAKE_EXPORT Status cublasLtCreate(Handle** h) {
  if (int rc = ksfake::enter("cublasLtCreate")) return rc;
  return make(h, "lt handle");
}

KSFAKE_EXPORT Status cublasLtDestroy(Handle* h) {
  if (int rc = ksfake::enter("cublasLtDestroy")) return rc;
  return destroy(h, "lt handle");
}

KSFAKE_EXPORT const char* cublasLtGetStatusString(Status s) {
  // The result is text, so an injected code is ignored. Callers must expect null, both for unknown
  // codes and when KSFAKE_NO_ERROR_STRINGS=1.
  ksfake::enter("cublasLtGetStatusString");
  if (!ksfake::error_strings()) return nullptr;
  switch (s) {
    case 0: return "CUBLAS_STATUS_SUCCESS";
    case kNotInitialized: return "CUBLAS_STATUS_NOT_INITIALIZED";
    case kInvalidValue: return "CUBLAS_STATUS_INVALID_VALUE";
    case kExecutionFailed: return "CUBLAS_STATUS_EXECUTION_FAILED";
    case kNotSupported: return "CUBLAS_STATUS_NOT_SUPPORTED";
    default: return nullptr;
  }
}

KSFAKE_EXPORT size_t cublasLtGetVersion(void) {
  // The return value is the version, so there is no way to report an injected code here.
  ksfake::enter("cublasLtGetVersion");
  return ksfake::lt_version();
}

KSFAKE_EXPORT Status cublasLtMatmulDescCreate(Desc** d, int compute, int scale) {
  if (int rc = ksfake::enter("cublasLtMatmulDescCreate")) return rc;
  make(d, "matmul desc");
  (*d)->compute = compute;
  (*d)->scale = scale;
  return 0;
}

KSFAKE_EXPORT Status cublasLtMatmulDescDestroy(Desc* d) {
  if (int rc = ksfake::enter("cublasLtMatmulDescDestroy")) return rc;
  return destroy(d, "matmul desc");
}

KSFAKE_EXPORT Status cublasLtMatmulDescSetAttribute(Desc* d, int attr, const void* buf, size_t size) {
  if (int rc = ksfake::enter("cublasLtMatmulDescSetAttribute", std::to_string(attr))) return rc;
  // The liveness check comes before any field is touched, so a destroyed or foreign pointer is
  // refused without being read.
  if (!ksfake::live(d, "matmul desc")) return kInvalidValue;
  auto as_int = [&](int& field) {
    if (size != 4) return kInvalidValue;
    std::memcpy(&field, buf, 4);
    return 0;
  };
  // buf holds the address of the scale, not its value; the pointer itself is copied, hence the
  // size of 8.
  auto as_ptr = [&](const float*& field) {
    if (size != 8) return kInvalidValue;
    std::memcpy(&field, buf, 8);
    return 0;
  };
  switch (attr) {
    case 3: return as_int(d->transa);
    case 4: return as_int(d->transb);
    case 7: return as_int(d->epilogue);
    case 17: return as_ptr(d->scale_a);
    case 18: return as_ptr(d->scale_b);
    case 20: return as_ptr(d->scale_d);
    default: return kInvalidValue;
  }
}

KSFAKE_EXPORT Status cublasLtMatrixLayoutCreate(Layout** l, int type, uint64_t rows, uint64_t cols, int64_t ld) {
  if (int rc = ksfake::enter("cublasLtMatrixLayoutCreate")) return rc;
  // Refused before anything is allocated, so *l stays as it was and there is nothing to destroy.
  if (element_size(type) == 0) return kNotSupported;
  make(l, "layout");
  **l = Layout{type, rows, cols, ld, 0};
  return 0;
}

KSFAKE_EXPORT Status cublasLtMatrixLayoutDestroy(Layout* l) {
  if (int rc = ksfake::enter("cublasLtMatrixLayoutDestroy")) return rc;
  return destroy(l, "layout");
}

KSFAKE_EXPORT Status cublasLtMatrixLayoutSetAttribute(Layout* l, int attr, const void* buf, size_t size) {
  if (int rc = ksfake::enter("cublasLtMatrixLayoutSetAttribute")) return rc;
  // Storage order is the one attribute that can be set. A layout never given it stays
  // column-major, the 0 written at creation.
  if (!ksfake::live(l, "layout") || attr != 1 || size != 4) return kInvalidValue;
  std::memcpy(&l->order, buf, 4);
  return 0;
}

KSFAKE_EXPORT Status cublasLtMatmulPreferenceCreate(Pref** p) {
  if (int rc = ksfake::enter("cublasLtMatmulPreferenceCreate")) return rc;
  return make(p, "preference");
}

KSFAKE_EXPORT Status cublasLtMatmulPreferenceDestroy(Pref* p) {
  if (int rc = ksfake::enter("cublasLtMatmulPreferenceDestroy")) return rc;
  return destroy(p, "preference");
}

KSFAKE_EXPORT Status cublasLtMatmulPreferenceSetAttribute(Pref* p, int attr, const void* buf, size_t size) {
  if (int rc = ksfake::enter("cublasLtMatmulPreferenceSetAttribute")) return rc;
  if (!ksfake::live(p, "preference") || attr != 1 || size != 8) return kInvalidValue;
  std::memcpy(&p->max_workspace, buf, 8);
  return 0;
}

KSFAKE_EXPORT Status cublasLtMatmulAlgoGetHeuristic(Handle* h, Desc* d, Layout* a, Layout* b, Layout* c, Layout* dl,
                                                    Pref* p, int requested, HeuristicResult* results,
                                                    int* returned) {
  // These checks precede enter because the key in the log line is read from the records. A call
  // refused here is therefore neither logged nor counted towards an injected failure.
  if (!ksfake::live(d, "matmul desc") || !ksfake::live(a, "layout") || !ksfake::live(b, "layout") ||
      !ksfake::live(c, "layout") || !ksfake::live(dl, "layout") || !ksfake::live(p, "preference") ||
      !ksfake::live(h, "lt handle"))
    return kInvalidValue;
  const std::string key = path_key(*d, *a, *b, *dl);
  if (int rc = ksfake::enter("cublasLtMatmulAlgoGetHeuristic", key)) return rc;
  int n = 0;
  for (const auto& algo : ksfake::algos_for(key)) {
    // Algorithms over the workspace limit are skipped without using up a slot. With needs of 0,
    // 4096 and 0, a limit of 1024 and two requested, the first and third are returned in that
    // order.
    if (n >= requested) break;
    if (algo.workspace > p->max_workspace) continue;
    HeuristicResult& r = results[n++];
    std::memset(&r, 0, sizeof r);
    r.algo.data[0] = static_cast<uint64_t>(algo.id);
    r.algo.data[1] = 0x6B7366616B65ull;  // marks the double's own algorithms
    r.workspace = algo.workspace;
    r.waves = 1.0f;
  }
  *returned = n;
  // Having nothing to offer is reported as kNotSupported, with *returned set to 0.
  return n == 0 ? kNotSupported : 0;
}

KSFAKE_EXPORT Status cublasLtMatmulAlgoConfigGetAttribute(const AlgoBytes* algo, int attr, void* buf, size_t size,
                                                          size_t* written) {
  if (int rc = ksfake::enter("cublasLtMatmulAlgoConfigGetAttribute")) return rc;
  if (attr != 0 || size < 4) return kInvalidValue;
  // Returns the id the heuristic put in the first word, the same one cublasLtMatmul logs. The
  // written count is optional.
  const int id = static_cast<int>(algo->data[0]);
  std::memcpy(buf, &id, 4);
  if (written) *written = 4;
  return 0;
}

KSFAKE_EXPORT Status cublasLtMatmul(Handle* h, Desc* d, const void* alpha, const void* A, Layout* la, const void* B,
                                    Layout* lb, const void* beta, const void* C, Layout* lc, void* D, Layout* ld,
                                    const AlgoBytes* algo, void* workspace, size_t workspace_bytes, void* stream) {
  // A null algorithm is logged as -1 and refused below, so the log still shows the attempt.
  const int id = algo ? static_cast<int>(algo->data[0]) : -1;
  if (int rc = ksfake::enter("cublasLtMatmul", std::to_string(id))) return rc;
  (void)beta;
  if (!ksfake::live(h, "lt handle") || !ksfake::live(d, "matmul desc") || !ksfake::live(stream, "stream") ||
      algo == nullptr)
    return kInvalidValue;
  const std::string key = path_key(*d, *la, *lb, *ld);
  // The list is a copy and must be kept in a local variable, since the pointer found below leads
  // into it.
  const std::vector<ksfake::Algo> offered = ksfake::algos_for(key);
  const ksfake::Algo* a = find_algo(offered, id);
  if (a == nullptr) return kNotSupported;
  // A failing algorithm reports its error before workspace and matrices are examined, and leaves D
  // unwritten.
  if (a->fails) return kExecutionFailed;
  // Both the size the caller states and the tracked allocation must cover the need; an algorithm
  // needing 0 accepts a null workspace.
  if (a->workspace > 0 && (workspace_bytes < a->workspace || !ksfake::inside(workspace, a->workspace, "device")))
    return kInvalidValue;
  // C must be a valid device range even though it takes no part in the result.
  if (!device_span(A, *la) || !device_span(B, *lb) || !device_span(C, *lc) || !device_span(D, *ld))
    return kInvalidValue;
  // The general delay and the algorithm's own add up: 200 and 300 make the call last at least 500
  // microseconds.
  const int64_t sleep_us = ksfake::matmul_sleep_us() + a->sleep_us;
  if (sleep_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
  // Leaves D with its earlier contents, after all the checks and the delay have been applied.
  if (ksfake::skip_math()) return 0;
  compute(*d, alpha_value(*d, alpha), static_cast<const unsigned char*>(A), *la, static_cast<const unsigned char*>(B),
          *lb, static_cast<unsigned char*>(D), *ld, *a);
  return 0;
}
