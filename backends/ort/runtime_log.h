// Where ONNX Runtime's own log lines go: a plain-text file of ours, never the user's terminal.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>

namespace ks_ort {

// The file that takes the runtime's lines from now on; empty: standard error (plain text).
void set_runtime_log(const std::string& path);
std::string runtime_log_path();

// The logging function handed to the runtime environment.
void runtime_log(void* param, OrtLoggingLevel severity, const char* category, const char* logid,
                 const char* code_location, const char* message);

// Above this size a log is moved to "<path>.1" before the next line is written.
inline constexpr long kRuntimeLogCap = 1 << 20;

}  // namespace ks_ort
