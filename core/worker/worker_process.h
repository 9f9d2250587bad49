// One running worker program: piped standard streams, its own process group, and a reader thread that
// drains standard output into a line queue and standard error into a tail for the whole life of the
// process, so a chatty worker never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/worker/stderr_tail.h"

namespace ks {

class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts command[0] with the arguments that follow, environment and working folder inherited. The
  // pipes are close-on-exec in this process, so a worker started later never holds them open.
  // Throws std::system_error naming the program when it cannot be started.
  explicit WorkerProcess(const std::vector<std::string>& command, size_t stderrCap = 65536);
  // Kills the process group when the worker still runs, reaps it and stops the reader.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }

  enum class Next { Line, End, Timeout };
  // The oldest unread line of standard output; End once the output has ended (or was cancelled) and
  // every line was taken; Timeout when the deadline passes first.
  Next nextLine(std::string& line, Clock::time_point deadline);
  // Stops handing out lines; the output is still drained.
  void cancelLines();

  // Writes all bytes to standard input; false when the input is closed, broken or stays full until the
  // deadline.
  bool send(std::string_view bytes, Clock::time_point deadline);
  void closeInput();

  // SIGKILL to the worker's process group, unless the worker was already reaped.
  void kill();
  // Whether the worker has exited (and was reaped).
  bool exited() const;
  // Waits for the exit. The exit status is the exit code, or minus the signal number; nothing when the
  // wait runs out. `lost` is set when the worker was reaped without a status (somebody else reaped it).
  std::optional<int> waitExit(Clock::duration timeout, bool* lost = nullptr);
  // Waits until standard error has ended.
  bool waitStderrDone(Clock::duration timeout);
  std::vector<std::string> stderrLines(size_t count) const;

 private:
  void pump();
  bool reapLocked(bool block);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, pidfd_ = -1;
  int wake_[2] = {-1, -1};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool outEnded_ = false;
  bool errEnded_ = false;
  bool cancelled_ = false;
  bool reaped_ = false;
  bool quit_ = false;
  std::optional<int> status_;
  StderrTail tail_;
  std::thread thread_;
};

}  // namespace ks
