/*
 * Formats a message from the runtime as one timestamped text line and appends it to the configured
 * file, or to standard error while the path is empty. One mutex guards both the path and the
 * writing, so the size check, the rename and the append form a single step among the threads of
 * this process. The file is opened and closed again for each line, so a path set later takes
 * effect from the next line on.
 */
#include "backends/ort/runtime_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace ks_ort {
namespace {

// Heap objects that are never destroyed: the runtime may log during static destruction.
std::mutex& g_mu = *new std::mutex;
std::string& g_path = *new std::string;

const char* severityName(OrtLoggingLevel severity) {
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE: return "verbose";
    case ORT_LOGGING_LEVEL_INFO: return "info";
    case ORT_LOGGING_LEVEL_WARNING: return "warning";
    case ORT_LOGGING_LEVEL_ERROR: return "error";
    default: return "fatal";
  }
}

std::string utcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The rename replaces an existing ".1" file, so one older log is kept. A missing file sets ec and
// skips the rename. The test is strict: a log of exactly 1048576 bytes stays in place.
void rotateIfLarge(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > static_cast<uintmax_t>(kRuntimeLogCap)) fs::rename(path, path + ".1", ec);
}

}  // namespace

void set_runtime_log(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_path = path;
}

std::string runtime_log_path() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_path;
}

void runtime_log(void*, OrtLoggingLevel severity, const char* category, const char*, const char* code_location,
                 const char* message) {
  try {
    std::string line = utcNow() + " onnxruntime " + severityName(severity) + " [" + (category ? category : "") +
                       "] " + (code_location ? code_location : "") + ": " + (message ? message : "") + "\n";
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_path.empty()) {
      std::fputs(line.c_str(), stderr);
      return;
    }
    std::error_code ec;
    fs::create_directories(fs::path(g_path).parent_path(), ec);
    rotateIfLarge(g_path);
    // "a" appends, and "e" marks the descriptor close-on-exec so that a started child program does
    // not inherit it.
    if (std::FILE* f = std::fopen(g_path.c_str(), "ae")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  } catch (...) {
    // A log line is never worth a failure of the call that logged it.
  }
}

}  // namespace ks_ort
