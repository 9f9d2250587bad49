// The workload file's header checks, in the order the open meets them, with their messages.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "backends/cublaslt/session.h"

namespace ks_lt {
namespace {

// Pads the header with zero bytes up to total. A total shorter than the header never cuts it, so a
// small size simply means a file that is the header alone.
std::vector<unsigned char> file(const std::string& header, size_t total) {
  std::vector<unsigned char> f(header.begin(), header.end());
  f.resize(std::max(total, f.size()), 0);
  return f;
}

// Turns the outcome into one comparable text, "ok" or the message. Only a runtime_error is caught;
// an exception of another type would fail the test.
std::string fault(const std::vector<unsigned char>& f, const std::string& label) {
  try {
    read_gemm_header(f, label, precision_code(label));
    return "ok";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(CublasltGemmHeader, BrokenFilesAndTheirMessages) {
  // These fit the shape of the last case, one x scale for each of K = 2 and one w scale for L = 1.
  // There they accompany an fp16 header, which must be accepted all the same.
  const std::string fp8_scales = R"(,"x_scales":[1,1],"w_scales":[1])";
  struct Case {
    std::string header;
    size_t size;
    // This label is the precision the caller asks for; it can differ from the one inside the
    // header, as in the bf16 case.
    std::string label, want;
  };
  // Where a header has two faults, the message shows which check comes first: the bf16 case also
  // has a zero dimension, yet the label is reported. Scale lists are checked for length and then
  // item by item. 1e39 is a valid double but beyond the range of a float, so it is refused as not
  // finite. The final case needs 136 bytes: the offset 128 plus 2 x 2 x 1 items of two bytes.
  const std::vector<Case> cases = {
      {"", 0, "fp16", "gemm: no header"},
      {R"({"shape":[2,2,1],"label":"fp16","data_offset":8})", 56, "fp16", "gemm: no header"},
      {"{bad\n", 5, "fp16", "gemm: bad header"},
      {R"({"label":"fp16","data_offset":8})" "\n", 16, "fp16", "gemm: bad shape"},
      {R"({"shape":[64,512],"label":"fp16","data_offset":8})" "\n", 16, "fp16", "gemm: bad shape"},
      {R"({"shape":[0,2,1],"label":"bf16","data_offset":8})" "\n", 16, "fp16", "gemm: label is not fp16"},
      {R"({"shape":[2,2,0],"label":"fp16","data_offset":8})" "\n", 16, "fp16", "gemm: bad shape"},
      {R"({"shape":[2,-2,1],"label":"fp16","data_offset":8})" "\n", 16, "fp16", "gemm: bad shape"},
      // Out of int32 range: refused instead of wrapped.
      {R"({"shape":[1e12,2,1],"label":"fp16","data_offset":8})" "\n", 16, "fp16", "gemm: bad shape"},
      {R"({"shape":[2,2,1],"label":"fp16"})" "\n", 16, "fp16", "gemm: bad size"},
      {R"({"shape":[2,2,1],"label":"fp16","data_offset":"8"})" "\n", 16, "fp16", "gemm: bad size"},
      {R"({"shape":[2,2,1],"label":"fp16","data_offset":0})" "\n", 8, "fp16", "gemm: bad size"},
      {R"({"shape":[2,2,1],"label":"fp16","data_offset":-8})" "\n", 0, "fp16", "gemm: bad size"},
      {R"({"shape":[2,2,1],"label":"fp16","data_offset":8})" "\n", 17, "fp16", "gemm: bad size"},
      {R"({"shape":[2,2,1],"label":"fp16","data_offset":8})" "\n", 15, "fp16", "gemm: bad size"},
      // K x K x L overflows 64 bits: a wrapped product must never pass the size check.
      {R"({"shape":[1,2147483647,2147483647],"label":"fp16","data_offset":8})" "\n", 64, "fp16", "gemm: bad size"},
      {R"({"shape":[1,2,1],"label":"fp8","data_offset":128,"x_scales":[1,1]})" "\n", 132, "fp8", "gemm: bad w_scales"},
      {R"({"shape":[1,2,1],"label":"fp8","data_offset":128,"x_scales":[1],"w_scales":[1]})" "\n", 132, "fp8",
       "gemm: bad x_scales"},
      {R"({"shape":[1,2,1],"label":"a8w8","data_offset":128,"x_scales":[1,0],"w_scales":[1]})" "\n", 132, "a8w8",
       "gemm: bad x_scales: item 1 is not a positive finite number"},
      {R"({"shape":[1,2,1],"label":"a8w8","data_offset":128,"x_scales":[1,1],"w_scales":[-2]})" "\n", 132, "a8w8",
       "gemm: bad w_scales: item 0 is not a positive finite number"},
      {R"({"shape":[1,2,1],"label":"fp8","data_offset":128,"x_scales":[1,1e39],"w_scales":[1]})" "\n", 132, "fp8",
       "gemm: bad x_scales: item 1 is not a positive finite number"},
      {R"({"shape":[2.9,2,1],"label":"fp16","data_offset":128)" + fp8_scales + "}\n", 136, "fp16", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(file(c.header, c.size), c.label), c.want) << c.header;
}

TEST(CublasltGemmHeader, NumbersAreTruncatedTowardZero) {
  // The shape becomes 64, 2, 1 and the offset 40, so 2 x 2 x 1 items of four bytes end exactly at
  // byte 56. Rounding to nearest would move the offset to 41 and the sizes would no longer agree.
  const GemmHeader h = read_gemm_header(file(R"({"shape":[64.9,2,1],"label":"tf32","data_offset":40.7})" "\n", 56),
                                        "tf32", kTf32);
  EXPECT_EQ(h.m, 64);
  EXPECT_EQ(h.data_offset, 40u);
  // A tf32 header without scale lists is accepted and leaves them empty.
  EXPECT_TRUE(h.x_scales.empty());
}

}  // namespace
}  // namespace ks_lt
