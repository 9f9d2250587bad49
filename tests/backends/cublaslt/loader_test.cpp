// The loaders keep their first outcome for the life of the process; each case runs in a fresh child.
#include "backends/cublaslt/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace ks_lt {
namespace {

const std::string kFake = std::string(KS_FAKES_DIR) + "/libksfake_cuda.so";

// Runs inside the child process and speaks through its exit status: 0 for the wanted message both
// times, 1 when lt() did not fail, 2 for another message.
void expect_lt_failure(const std::string& text, const std::string& want) {
  configure(text.c_str());
  // The second attempt shows that a remembered failure is thrown again with the same text.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      lt();
      std::exit(1);
    } catch (const std::runtime_error& e) {
      if (e.what() != want) std::exit(2);
    }
  }
  // EXPECT_EXIT needs the child to end by itself, so success must exit too; a plain return would
  // count as a failed test.
  std::exit(0);
}

TEST(CublasltLoader, LibDirWithoutTheLibraryIsNotFoundEvenWhenTheSystemHasOne) {
  EXPECT_EXIT(expect_lt_failure(R"({"lib_dir":"/nonexistent"})", "cuBLASLt not found: libcublasLt.so.13"),
              ::testing::ExitedWithCode(0), "");
}

TEST(CublasltLoader, SubstituteThatCannotOpenNamesTheLibraryFile) {
  EXPECT_EXIT(expect_lt_failure(R"({"fake_lib":"/nonexistent/x.so"})", "cuBLASLt not found: libcublasLt.so.13"),
              ::testing::ExitedWithCode(0), "");
}

TEST(CublasltLoader, FailedDriverLoadIsNeverRetried) {
  // The driver is asked for before anything is configured, and this first call has to fail, so the
  // case expects a machine where no driver loads by default. Naming a substitute afterwards must
  // not help, because the failure is already kept.
  EXPECT_EXIT(
      {
        std::string why;
        if (driver(&why) != nullptr || why != "no NVIDIA driver") std::exit(1);
        configure(("{\"fake_lib\":\"" + kFake + "\"}").c_str());
        why.clear();
        std::exit(driver(&why) == nullptr && why == "no NVIDIA driver" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CublasltLoader, PairAndQuartetRules) {
  // The host memory functions are offered both or not at all. Losing that pair leaves the driver
  // usable and the module functions in place.
  EXPECT_EXIT(
      {
        configure(("{\"fake_lib\":\"" + std::string(KS_FAKES_DIR) + "/libksfake_cuda_halfhostpair.so\"}").c_str());
        const Driver* d = driver(nullptr);
        std::exit(d && !d->cuMemHostAlloc && !d->cuMemFreeHost && d->cuModuleLoadData ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The reverse case: the module functions are dropped while host memory allocation stays.
  EXPECT_EXIT(
      {
        configure(("{\"fake_lib\":\"" + std::string(KS_FAKES_DIR) + "/libksfake_cuda_nolaunch.so\"}").c_str());
        const Driver* d = driver(nullptr);
        std::exit(d && !d->cuModuleLoadData && d->cuMemHostAlloc ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CublasltLoader, CheckTextsFallBackToTheNumber) {
  // The variable is set in the child alone, so it cannot reach the second case below. It comes
  // before the first load, and the messages must then end in the bare status number.
  EXPECT_EXIT(
      {
        setenv("KSFAKE_NO_ERROR_STRINGS", "1", 1);
        configure(("{\"fake_lib\":\"" + kFake + "\"}").c_str());
        const Driver* d = driver(nullptr);
        try {
          cu_check(*d, 2, "device memory");
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) != "device memory: 2") std::exit(1);
        }
        try {
          lt_check(13, "cublasLtMatmul");
        } catch (const std::runtime_error& e) {
          std::exit(std::string(e.what()) == "cublasLtMatmul: 13" ? 0 : 2);
        }
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // With error texts available, the same status 2 is worded as "out of memory" instead of the
  // number.
  EXPECT_EXIT(
      {
        configure(("{\"fake_lib\":\"" + kFake + "\"}").c_str());
        try {
          cu_check(*driver(nullptr), 2, "device memory");
        } catch (const std::runtime_error& e) {
          std::exit(std::string(e.what()) == "device memory: out of memory" ? 0 : 1);
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ks_lt
