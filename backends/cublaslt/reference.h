// What the algorithm choice compares against: the deterministic probe input, a double-precision
// reference of a few rows after the whole chain, and the agreement in dB.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/cublaslt/session.h"

namespace ks_lt {

// act_bytes bytes: the xorshift probe in device format.
std::vector<unsigned char> probe_input(const Session& s);

// The sampled rows and R x K reference values after the chain (needs host_weights).
std::vector<double> reference_rows(const Session& s, const std::vector<unsigned char>& probe,
                                   std::vector<int64_t>& rows);

// 10 log10(signal / noise) over the sampled rows; -200 for non-finite output, 200 for an exact match.
double row_snr(const Session& s, const unsigned char* output, const std::vector<int64_t>& rows,
               const std::vector<double>& reference);

}  // namespace ks_lt
