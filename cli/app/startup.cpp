/*
 * Puts the native helper sources in place, then the backend binder.
 */
#include "cli/app/startup.h"

#include "engine/binding/ffi_backend_binder.h"
#include "engine/native/native_helpers.h"

namespace ks {

void installProgramSeams() {
  installNativeHelperSources();
  installFfiBackendBinder();
}

}  // namespace ks
