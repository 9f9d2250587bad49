// The ONNX Runtime that set-up brings in is the one the backend is built for.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "onnxruntime_c_api.h"

TEST(OrtRuntime, ServesApi31AndVersion1311) {
  std::string path = std::string(KS_BIN_DIR) + "/libonnxruntime.so.1";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using GetBase = const OrtApiBase* (*)();
  auto getBase = reinterpret_cast<GetBase>(dlsym(lib, "OrtGetApiBase"));
  ASSERT_NE(getBase, nullptr);
  const OrtApiBase* base = getBase();
  EXPECT_STREQ(base->GetVersionString(), "1.31.1");
  EXPECT_NE(base->GetApi(31), nullptr);
  EXPECT_EQ(base->GetApi(99), nullptr);
}
