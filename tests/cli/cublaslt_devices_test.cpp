// `devices` lists the GPUs of the CUDA test double beside the CPU.
#include <gtest/gtest.h>

#include "cli/cli_process.h"

namespace {

// The library that stands in for CUDA; the program finds it through KESTRUM_CUBLAS_FAKE.
const std::string kFake = std::string(KS_TEST_BIN_DIR) + "/fakes/libksfake_cuda.so";

TEST(CublasltDevices, TheDoubleCardsAreListedWithTheirPrecisions) {
  auto data = kst::freshDir("cublaslt-devices");
  // The cards are given against their bus order. The one on bus 01 must come first and take the
  // plain cublaslt:gpu; the other gets its PCI id in decimal as suffix, hex 2684 being 9860. Only
  // the 8.9 card lists fp8.
  const std::string two =
      R"([{"pci_id":"2684","bus_id":"0000:02:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9"},)"
      R"({"pci_id":"2204","bus_id":"0000:01:00.0","model":"NVIDIA GeForce RTX 3090","cc":"8.6"}])";
  auto r = kst::runProgram({"--accept-terms", "devices"},
                           {{"KESTRUM_DATA", data.string()}, {"KESTRUM_CUBLAS_FAKE", kFake}, {"KSFAKE_DEVICES", two}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("cublaslt:gpu                       GPU  NVIDIA GeForce RTX 3090 (cuBLASLt)  "
                       "[fp16, bf16, tf32, a8w8]\n"
                       "cublaslt:gpu-9860                  GPU  NVIDIA GeForce RTX 4090 (cuBLASLt)  "
                       "[fp16, bf16, tf32, fp8, a8w8]\n"),
            std::string::npos)
      << r.out;
}

TEST(CublasltDevices, WithoutADriverTheBackendIsNamedUnavailable) {
  auto data = kst::freshDir("cublaslt-nodriver");
  // The child sees only the variables given here, so leaving out KESTRUM_CUBLAS_FAKE is enough to
  // run without the double.
  auto r = kst::runProgram({"--accept-terms", "devices"}, {{"KESTRUM_DATA", data.string()}});
  EXPECT_NE(r.out.find("unavailable: cublaslt: no NVIDIA driver\n"), std::string::npos) << r.out;
}

}  // namespace
