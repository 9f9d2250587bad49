/*
 * Turns a caught exception into one text made of a kind name and its message, with paths scrubbed.
 * The kind comes from a chain of dynamic casts whose order matters, with the runtime class name
 * consulted between the first casts and those for standard library types. The exception_ptr
 * overload rethrows to reach the same path.
 */
#include "core/measure/error_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <ios>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "core/json/json.h"
#include "core/measure/failures.h"
#include "core/results/scrub_paths.h"

namespace ks {

namespace {

std::string demangled(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence the std::free deleter. If it fails, the mangled
  // name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string failureKindName(const std::exception& e) {
  // The general kinds first: several of our own types derive from them and are named by class below.
  if (dynamic_cast<const JsonParseError*>(&e)) return "FormatError";
  if (dynamic_cast<const JsonTypeError*>(&e)) return "TypeError";
  if (dynamic_cast<const StateError*>(&e)) return "StateError";
  if (dynamic_cast<const UnsupportedOperation*>(&e)) return "UnsupportedOperation";

  const std::string name = demangled(typeid(e));
  // A prefix test: ks::NativeBackendError yields NativeBackendError. A name that stayed mangled
  // does not match and falls through to the standard types.
  if (name.rfind("ks::", 0) == 0) {
    // Our own named kinds: NativeBackendError, ManifestError, NpyFormatError, ...
    return name.substr(name.rfind("::") + 2);
  }
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "FileSystemError";
  if (dynamic_cast<const std::ios_base::failure*>(&e)) return "FileSystemError";
  if (dynamic_cast<const std::system_error*>(&e)) return "FileSystemError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e) ||
      dynamic_cast<const std::out_of_range*>(&e) || dynamic_cast<const std::length_error*>(&e)) {
    return "ArgumentError";
  }
  // Must follow the ArgumentError test, because those four types derive from std::logic_error and
  // would otherwise be reported as StateError.
  if (dynamic_cast<const std::logic_error*>(&e)) return "StateError";
  if (dynamic_cast<const std::range_error*>(&e) || dynamic_cast<const std::overflow_error*>(&e) ||
      dynamic_cast<const std::underflow_error*>(&e)) {
    return "ArithmeticError";
  }
  return "RuntimeError";
}

std::string describeError(const std::exception& failure) {
  const std::string kind = failureKindName(failure);
  std::string text = failure.what();
  if (text.rfind(kind, 0) != 0) text = kind + ": " + text;
  return scrubPaths(text);
}

std::string describeError(const std::exception_ptr& failure) {
  try {
    // Rethrowing a null pointer is undefined, so it is skipped. Null and exceptions outside
    // std::exception both end at the fixed text below.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return describeError(e);
  } catch (...) {
  }
  return "RuntimeError: unknown failure";
}

}  // namespace ks
