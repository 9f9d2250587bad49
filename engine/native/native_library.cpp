/*
 * Looks for a library in the process, beside the executable and in the loader's search, and gives
 * the first place that exports the wanted symbol. openNativeLibrary works out the executable's
 * folder and openNativeLibraryBeside walks the places in that order. A handle that is returned
 * stays open; one that openProviding rejects is closed.
 */
#include "engine/native/native_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <regex>

namespace ks {

namespace fs = std::filesystem;

NativeLibrary NativeLibrary::process() {
  // A null file name gives a handle for the main program and the libraries loaded with it; the
  // static keeps one handle for all calls.
  static void* self = dlopen(nullptr, RTLD_NOW);
  return NativeLibrary(self, "", true);
}

std::optional<NativeLibrary> NativeLibrary::open(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return std::nullopt;
  return NativeLibrary(h, path, false);
}

void* NativeLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  dlerror();
  return dlsym(handle_, name);
}

std::string libraryFileName(const std::string& base) { return "lib" + base + ".so"; }

std::string bundleExecutableFor(const std::string& exePath) {
  // Keeps the outer bundle and the file name and drops the helper's own bundle:
  // /A/K.app/Contents/Helpers/H.app/Contents/MacOS/run becomes /A/K.app/Contents/MacOS/run. A path
  // of another form is returned unchanged.
  static const std::regex helperExe(R"(^(.*\.app/Contents)/Helpers/[^/]+\.app/Contents/MacOS/([^/]+)$)");
  std::smatch m;
  if (std::regex_match(exePath, m, helperExe)) return m[1].str() + "/MacOS/" + m[2].str();
  return exePath;
}

std::string bundleExecutable() {
  std::error_code ec;
  // The kernel's link to the running program does not depend on the working directory or on how
  // the program was started. If it cannot be read, canonical tries again and throws on failure.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::canonical("/proc/self/exe");
  return bundleExecutableFor(exe.string());
}

std::optional<NativeLibrary> NativeLibrary::openProviding(const std::string& path, const char* symbol) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return std::nullopt;
  dlerror();
  if (dlsym(h, symbol) == nullptr) {
    // Closed again so that a later search by the same file name is not answered by this one.
    dlclose(h);
    return std::nullopt;
  }
  return NativeLibrary(h, path, false);
}

std::optional<NativeLibrary> openNativeLibraryBeside(const std::string& exeFolder, const std::string& base,
                                                     const std::string& checkSymbol,
                                                     const std::optional<std::string>& linkedSymbol) {
  const std::string& inProcess = linkedSymbol ? *linkedSymbol : checkSymbol;
  // Finding a symbol that every backend exports would not tell which backend is linked in, so the
  // process is skipped for it.
  if (inProcess != "ks_abi_version") {
    NativeLibrary self = NativeLibrary::process();
    if (self.provides(inProcess.c_str())) return self;
  }
  const std::string file = libraryFileName(base);
  fs::path beside = fs::path(exeFolder) / file;
  // A file the loader refuses, or one without the check symbol, is passed over.
  if (fs::is_regular_file(beside)) {
    if (auto lib = NativeLibrary::openProviding(beside.string(), checkSymbol.c_str())) return lib;
  }
  return NativeLibrary::openProviding(file, checkSymbol.c_str());
}

std::optional<NativeLibrary> openNativeLibrary(const std::string& base, const std::string& checkSymbol,
                                               const std::optional<std::string>& linkedSymbol) {
  return openNativeLibraryBeside(fs::path(bundleExecutable()).parent_path().string(), base, checkSymbol,
                                 linkedSymbol);
}

}  // namespace ks
