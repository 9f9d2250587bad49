// Finds and starts the app's code: the library "libkestrum_app.so" in the folder lib/ beside the
// executable, then in its parent folder, then in its own folder. Its entry point is
//   extern "C" void kestrum_app_main(ksui::Engine* engine, int argc, const char* const* argv);
// called once on the UI thread with the runner's arguments after the program name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/engine.h"

namespace ksui {

inline constexpr const char* kAppLibrary = "libkestrum_app.so";
inline constexpr const char* kAppEntryPoint = "kestrum_app_main";
using AppEntryPoint = void (*)(Engine* engine, int argc, const char* const* argv);

// The folders searched, in order, for an executable in exeDir.
std::vector<std::string> appLibraryFolders(const std::string& exeDir);
// The first folder's library that exists, or nullopt.
std::optional<std::string> findAppLibrary(const std::string& exeDir);
std::string executableDir();

// Loads the app and calls its entry point. A missing library or entry point is printed to standard
// error and ends the process with status 1: without its app the window would stay empty forever.
void startApp(Engine& engine, const std::vector<std::string>& arguments);

}  // namespace ksui
