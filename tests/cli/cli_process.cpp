/*
 * Starts a program as a child process, feeds it input and collects its exit code and both output
 * streams. runProgram hands the built program to runProgramAt, which forks and lets execProgram
 * replace the child. The three standard streams are files in a fresh folder, so the child cannot
 * block on a full pipe, and the parent reads them only after waitpid.
 */
#include "cli/cli_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/swept_folder.h"

namespace kst {

namespace fs = std::filesystem;

fs::path freshDir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("kscli_" + tag + "_XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  // mkdtemp replaces the X characters inside pattern itself, so made points into that string.
  if (!made) return fs::path();
  return kst::sweptAfterTest(made);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void execProgram(const std::string& program, const std::vector<std::string>& args,
                 std::vector<std::string> envText) {
  std::vector<char*> envp, argv;
  // These pointers lead into envText, which must not change before execve; both arrays end with a
  // null pointer.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execve(path.c_str(), argv.data(), envp.data());
  // Runs only when execve failed; _exit skips the exit handlers and unflushed buffers inherited
  // from the parent.
  _exit(127);
}

int exitCode(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

CliResult runProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::string& input) {
  return runProgramAt(cliPath(), args, env, input);
}

CliResult runProgramAt(const std::string& programPath, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input) {
  fs::path dir = freshDir("io");
  fs::path inPath = dir / "in", outPath = dir / "out", errPath = dir / "err";
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // fork.
  std::ofstream(inPath, std::ios::binary) << input;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY), out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> envText;
    // Defaults are added only for names that env lacks, so none appears twice.
    if (!env.count("PATH")) envText.push_back("PATH=/usr/bin:/bin");
    if (!env.count("HOME")) envText.push_back("HOME=" + dir.string());
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    execProgram(programPath, args, std::move(envText));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliResult r;
  r.code = exitCode(status);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  fs::remove_all(dir);
  return r;
}

}  // namespace kst
