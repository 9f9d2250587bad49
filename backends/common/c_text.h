// Texts handed across the C boundary: malloc'd copies the host frees with ks_free, and error texts.
#pragma once

#include <exception>
#include <string>

namespace ksc {

// malloc'd copy of the text with its NUL; std::bad_alloc when there is no memory for it.
char* dup(const std::string& text);

// Stores dup(text) through err when err is not null. Never throws: without memory for the text the
// caller still gets its failure answer, only with no message (*err stays null).
void set_err(char** err, const std::string& text) noexcept;
void set_err(char** err, const char* text) noexcept;

// Stores prefix + text through err, building the text without anything that can throw.
void set_err(char** err, const char* prefix, const char* text) noexcept;

// set_err(err, make()); when make() itself fails, *err stays null.
template <typename Make>
void set_err_from(char** err, Make&& make) noexcept {
  try {
    set_err(err, make());
  } catch (...) {
  }
}

// How a C-boundary failure reads: prefix before every message, and the message of a failure that
// carries none (no std::exception).
struct Boundary {
  const char* prefix = "";
  const char* unknown = "unknown failure";
};

struct NoCleanup {
  void operator()() const noexcept {}
};

// Runs body at the C boundary: a failure runs cleanup, stores its message through err and answers
// fail, so no exception crosses into the host.
template <typename R, typename Body, typename Cleanup = NoCleanup>
R guarded(char** err, R fail, const Boundary& how, Body&& body, Cleanup&& cleanup = Cleanup{}) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    cleanup();
    set_err(err, how.prefix, e.what());
  } catch (...) {
    cleanup();
    set_err(err, how.prefix, how.unknown);
  }
  return fail;
}

// dup(make()); on any failure a copy of the fallback, or null without one or without memory for
// it. Never throws, so nothing crosses the C boundary.
template <typename Make>
char* text_or(const char* fallback, Make&& make) noexcept {
  try {
    return dup(make());
  } catch (...) {
  }
  if (fallback == nullptr) return nullptr;
  try {
    return dup(fallback);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace ksc
