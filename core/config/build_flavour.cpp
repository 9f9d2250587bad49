// compiledBuildEnv alone, so that a test program can link its own flavour in place of this one.
#include "core/config/build_config.h"

#ifndef KS_BUILD_ENV_PROD
#define KS_BUILD_ENV_PROD 0
#endif
// A test program's own flavour wins over the library's.
#ifdef KS_TEST_FLAVOUR_PROD
#undef KS_BUILD_ENV_PROD
#define KS_BUILD_ENV_PROD KS_TEST_FLAVOUR_PROD
#endif

namespace ks {

BuildEnv compiledBuildEnv() { return KS_BUILD_ENV_PROD ? BuildEnv::prod : BuildEnv::dev; }

}  // namespace ks
