// Finding and opening the system's own native libraries: in the running process, next to the
// executable, or through the dynamic loader's search.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace ks {

// An opened library, or the running process itself. Libraries are never closed: symbols taken from
// them stay valid for the life of the process.
class NativeLibrary {
 public:
  static NativeLibrary process();
  // Opens a file with the dynamic loader (a bare file name goes through the loader's search);
  // nothing when the loader refuses it.
  static std::optional<NativeLibrary> open(const std::string& path);
  // Opens it only when it provides the symbol; a file without it is closed again.
  static std::optional<NativeLibrary> openProviding(const std::string& path, const char* symbol);

  // The symbol's address, or nullptr when the library does not provide it.
  void* symbol(const char* name) const;
  bool provides(const char* name) const { return symbol(name) != nullptr; }
  bool isProcess() const { return process_; }
  // The file it was opened from ("" for the process).
  const std::string& path() const { return path_; }

 private:
  NativeLibrary(void* handle, std::string path, bool process)
      : handle_(handle), path_(std::move(path)), process_(process) {}
  void* handle_;
  std::string path_;
  bool process_;
};

// A required symbol that a library does not provide.
struct NativeLookupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "lib" + base + ".so".
std::string libraryFileName(const std::string& base);

// The resolved path of the running executable; for a helper application inside an application
// bundle, the main application's executable.
std::string bundleExecutable();
// The same rule applied to a given path.
std::string bundleExecutableFor(const std::string& exePath);

// The process when it provides the linked symbol (or the check symbol, unless that is ks_abi_version,
// which every backend library exports); else <folder of bundleExecutable>/lib<base>.so when it exists
// and provides the check symbol; else the loader's search for lib<base>.so, accepted only with the
// check symbol. Throws std::filesystem::filesystem_error when checking for the file itself fails.
std::optional<NativeLibrary> openNativeLibrary(const std::string& base, const std::string& checkSymbol,
                                               const std::optional<std::string>& linkedSymbol = std::nullopt);
// The same search with an explicit executable folder.
std::optional<NativeLibrary> openNativeLibraryBeside(const std::string& exeFolder, const std::string& base,
                                                     const std::string& checkSymbol,
                                                     const std::optional<std::string>& linkedSymbol = std::nullopt);

}  // namespace ks
