// Runs the built kestrum-cli as a child process with its own environment and captures its output.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kst {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string cliPath() { return std::string(KS_BIN_DIR) + "/kestrum-cli"; }

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// A fresh folder below the temporary folder, removed when the test passes (kept and named when it fails).
std::filesystem::path freshDir(const std::string& tag);

// In a forked child: becomes `program` with `args` and exactly the environment `envText`
// ("NAME=value" each); exits 127 when the program cannot start.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& args,
                              std::vector<std::string> envText);

// A wait status as a shell gives it: the exit code, or 128 and the signal.
int exitCode(int waitStatus);

// Runs the program with `args`; the environment is PATH, HOME (unless `env` sets them) and `env`. Standard input is `input`
// (a file, not a terminal).
CliResult runProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::string& input = "");
// The same with another program.
CliResult runProgramAt(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input = "");

}  // namespace kst
