/*
 * Locates the app's shared library relative to the running executable and hands control to it.
 * startApp gets a path, opens the library, looks up the entry point and calls it, in that order,
 * and a failure at any of the first three steps ends the process through fail. With
 * KSUI_TEST_SEAMS compiled in, a non-empty KSUI_APP replaces the folder search.
 */
#include "ui/app_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ksui {

std::string executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// For "/opt/k/bin" this gives "/opt/k/bin/lib", "/opt/k" and "/opt/k/bin"; findAppLibrary takes
// the first hit, so the order decides which copy wins.
std::vector<std::string> appLibraryFolders(const std::string& exeDir) {
  std::filesystem::path dir(exeDir);
  return {(dir / "lib").string(), dir.parent_path().string(), dir.string()};
}

std::optional<std::string> findAppLibrary(const std::string& exeDir) {
  for (const std::string& folder : appLibraryFolders(exeDir)) {
    auto candidate = std::filesystem::path(folder) / kAppLibrary;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

namespace {

// _Exit runs no exit handlers or static destructors, hence the explicit flush.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kestrum: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

std::optional<std::string> libraryToLoad() {
#ifdef KSUI_TEST_SEAMS
  // Tests run the real runner with an app of their own (a gallery, a window probe).
  if (const char* override = std::getenv("KSUI_APP"); override && *override) return std::string(override);
#endif
  return findAppLibrary(executableDir());
}

}  // namespace

void startApp(Engine& engine, const std::vector<std::string>& arguments) {
  std::optional<std::string> path = libraryToLoad();
  if (!path) fail(std::string("cannot find ") + kAppLibrary + " beside " + executableDir());
  // The handle stays open for the life of the process: the app's code runs until exit.
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW makes unresolved functions fail here, not in a later call.
  if (!handle) fail("cannot load " + *path + ": " + dlerror());
  auto entry = reinterpret_cast<AppEntryPoint>(dlsym(handle, kAppEntryPoint));
  if (!entry) fail(*path + " has no entry point " + kAppEntryPoint);
  // The pointers borrow from arguments and the array dies on return, so the app must copy what it
  // keeps.
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  entry(&engine, int(arguments.size()), argv.data());
}

}  // namespace ksui
