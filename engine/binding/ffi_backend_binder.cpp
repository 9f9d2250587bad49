/*
 * Turns an opened backend library into an FfiBackend over newly made bindings, handing on its
 * format, compile predicate and load options as they are.
 */
#include "engine/binding/ffi_backend_binder.h"

#include "engine/binding/ffi_backend.h"

namespace ks {

std::shared_ptr<Backend> bindBackendLibrary(const BackendLibrary& library) {
  auto bindings = std::make_shared<KestrumEngineBindings>(bindingsFor(library.library, library.engine));
  return std::make_shared<FfiBackend>(std::move(bindings), library.format, library.compiles, library.loadOptions);
}

void installFfiBackendBinder() { setBackendBinder(&bindBackendLibrary); }

}  // namespace ks
