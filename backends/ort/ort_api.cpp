/*
 * Fetches the runtime's function table once, on first use, and turns failed statuses into
 * exceptions.
 */
#include "backends/ort/ort_api.h"

namespace ks_ort {

std::string runtime_version() {
  const char* v = OrtGetApiBase()->GetVersionString();
  return v ? v : "";
}

const OrtApi& ort() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  // A refused version stays null in the static, so each later call throws again.
  if (!api)
    throw OrtError("ONNX Runtime " + runtime_version() + " cannot serve C API version " +
                   std::to_string(kOrtApiVersion) + "; version 1.31 or newer is needed");
  return *api;
}

void check(OrtStatus* status) {
  if (!status) return;
  const OrtApi& api = ort();
  const char* msg = api.GetErrorMessage(status);
  // Copied first, because the message belongs to the status released next.
  std::string text = msg ? msg : "ONNX Runtime call failed";
  api.ReleaseStatus(status);
  throw OrtError(text);
}

}  // namespace ks_ort
