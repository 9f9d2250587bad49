/* A stand-in backend library for the openers: answers the interface version and records the
 * configuration texts it is sent. FAKE_ENGINE_CUBLASLT, FAKE_ABI and FAKE_NO_CONFIGURE pick the variant. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifndef FAKE_ABI
#define FAKE_ABI 2
#endif

static char last_config[4096];
static int configure_calls;

int ks_abi_version(void) { return FAKE_ABI; }

const char* ks_backend_name(void) {
#ifdef FAKE_ENGINE_CUBLASLT
  return "cublaslt";
#else
  return "onnxruntime";
#endif
}

__attribute__((unused)) static void keep(const char* text) {
  ++configure_calls;
  strncpy(last_config, text ? text : "(null)", sizeof last_config - 1);
}

#ifndef FAKE_NO_CONFIGURE
#ifdef FAKE_ENGINE_CUBLASLT
void ks_cublaslt_configure(const char* json) { keep(json); }
#else
int ks_ort_configure(const char* json) {
  keep(json);
  return 0;
}
#endif
#endif

const char* fake_last_config(void) { return last_config; }
int fake_configure_calls(void) { return configure_calls; }
