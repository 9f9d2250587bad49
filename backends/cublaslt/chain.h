// One inference of the chain, and the conversions between tensors and the device format.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/common/ks_backend.h"
#include "backends/cublaslt/session.h"

namespace ks_lt {

// Upload, L multiplications with their ReLU, download; input and output are act_bytes each.
void run_chain(Session& s, const KsLtAlgo& algo, const unsigned char* input, unsigned char* output);

// M x K values of a tensor (its dtype) into the device format; throws on a dtype or size it cannot take.
void encode_into(const Session& s, const ks_tensor& source, unsigned char* destination);
// The same from float32 values.
void encode_floats(const Session& s, const float* values, unsigned char* destination);

// Device format to the output tensor's bytes (binary16 for fp16, else float32).
std::vector<unsigned char> decode_output(const Session& s, const unsigned char* bytes);

// Fills one output tensor "y" [M, K] with malloc'd pieces.
void fill_output(const Session& s, const std::vector<unsigned char>& bytes, ks_tensor& tensor);

// One device-format element as a real value (the scale is read by fp8 and a8w8 only).
double value_at(int32_t code, const unsigned char* bytes, uint64_t index, double scale);

}  // namespace ks_lt
