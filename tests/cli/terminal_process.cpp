/*
 * Starts a program on a new pseudo-terminal and gathers what it shows while reacting to it. Both
 * public functions go through one loop, which either sends interrupts or types a single answer
 * once the awaited text has appeared. The loop ends when the terminal can no longer be read or
 * time runs out; then the child is reaped and its exit code returned.
 */
#include "cli/terminal_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "cli/cli_process.h"

namespace kst {

namespace {

Terminal drive(const std::string& programPath, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, int interrupts, const std::string& trigger,
               const std::function<std::string()>& answer) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<std::string> envText{"PATH=/usr/bin:/bin", "TERM=xterm"};
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    execProgram(programPath, args, std::move(envText));
  }
  Terminal t;
  int sent = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto lastSent = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The 20 ms limit lets the checks below run even while the program is silent.
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the program has gone and the terminal is closed
      t.text.append(buf, n);
    }
    auto now = std::chrono::steady_clock::now();
    // The search covers all text so far, so a trigger split between two reads is still found.
    if (answer && sent == 0 && t.text.find(trigger) != std::string::npos) {
      const std::string typed = answer();
      if (write(master, typed.data(), typed.size()) < 0) break;
      sent = 1;
    }
    // An empty trigger matches at once. The first signal goes out without delay; only later ones
    // wait out the gap.
    if (!answer && sent < interrupts && t.text.find(trigger) != std::string::npos &&
        (sent == 0 || now - lastSent > std::chrono::milliseconds(300))) {
      kill(pid, SIGINT);
      ++sent;
      lastSent = now;
    }
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  t.code = exitCode(status);
  return t;
}

}  // namespace

Terminal runOnTerminal(const std::string& programPath, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, int interrupts, const std::string& trigger) {
  // An empty function tests false, which selects the interrupt branch.
  return drive(programPath, args, env, interrupts, trigger, {});
}

Terminal answerOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& prompt,
                          const std::function<std::string()>& answer) {
  return drive(program, args, env, 0, prompt, answer);
}

}  // namespace kst
