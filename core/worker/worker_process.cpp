/*
 * Spawns a child on three pipes and serves it from one reader thread. The constructor keeps the
 * parent's pipe ends and starts pump(), which polls the output pipes, the pidfd and a wake pipe
 * and publishes lines, tail, end flags and exit status under mu_. nextLine(), waitExit() and
 * waitStderrDone() wait on cv_ for those results. Writing to the worker happens on the caller's
 * thread, outside mu_. Destruction kills, wakes the reader, joins it and only then closes the
 * descriptors.
 */
#include "core/worker/worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "core/worker/line_splitter.h"

extern char** environ;

namespace ks {

namespace {

// The reset to -1 makes a second close a no-op, which closeInput() followed by the destructor
// relies on.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Folds a wait status into one signed number: exit(3) gives 3, death by SIGKILL gives -9.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return raw;
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    closeFd(fd[0]);
    closeFd(fd[1]);
  }
  // Moves ownership of one end to the caller; the destructor then closes only what was not taken.
  int take(int end) {
    int f = fd[end];
    fd[end] = -1;
    return f;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

WorkerProcess::WorkerProcess(const std::vector<std::string>& command, size_t stderrCap) : tail_(stderrCap) {
  if (command.empty() || command[0].empty()) throw std::invalid_argument("worker command is empty");
  Pipe in, out, err, wake;
  SpawnSetup setup;
  // dup2 onto 0, 1 and 2 clears close-on-exec for the child's copies only.
  posix_spawn_file_actions_adddup2(&setup.actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
  // Its own process group, so one kill reaches everything it started; SIGPIPE back to default, since
  // this process ignores it and an ignored signal would be inherited.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);

  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start worker " + command[0]);

  // Only the parent's ends are taken. The child's ends close with the Pipe objects when the
  // constructor returns; if this process kept a write end of out or err, the reader would never
  // see end of file.
  pid_ = pid;
  in_ = in.take(1);
  out_ = out.take(0);
  err_ = err.take(0);
  wake_[0] = wake.take(0);
  wake_[1] = wake.take(1);
  ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));  // -1 on old kernels: reaping is polled
  thread_ = std::thread([this] { pump(); });
}

WorkerProcess::~WorkerProcess() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked and sent under the lock: until the child is reaped its pid cannot be reused, so the
    // signal cannot hit an unrelated process. Killing first also keeps the reader's blocking
    // waitpid short.
    if (!reaped_) ::kill(-pid_, SIGKILL);
    quit_ = true;
  }
  // quit_ is set before this byte is written, so a reader woken from an endless poll finds it.
  const char byte = 1;
  (void)!::write(wake_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  closeFd(pidfd_);
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

// Caller holds mu_. With block false, a child that still runs makes waitpid return 0 and the
// answer is false.
bool WorkerProcess::reapLocked(bool block) {
  if (reaped_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = statusOf(raw);
    reaped_ = true;
  } else if (r < 0) {
    reaped_ = true;  // ECHILD: reaped elsewhere, status unknown
  }
  return reaped_;
}

void WorkerProcess::pump() {
  LineSplitter splitter;
  std::vector<std::string> fresh;
  std::string buf(65536, '\0');
  bool outEof = false, errEof = false;
  for (;;) {
    bool reaped, quit;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Without a pidfd this is the regular exit check, repeated each round. On quit it blocks, so
      // that no zombie is left behind.
      if (!reaped_ && (pidfd_ < 0 || quit_)) reapLocked(quit_);
      reaped = reaped_;
      quit = quit_;
      if (reaped) cv_.notify_all();
    }
    // Exit alone does not end the loop: output may still sit in the pipes, and a descendant that
    // inherited them can hold them open after the worker is gone.
    if (quit || (outEof && errEof && reaped)) break;

    pollfd fds[4];
    int n = 0, iOut = -1, iErr = -1, iPid = -1;
    if (!outEof) fds[iOut = n++] = {out_, POLLIN, 0};
    if (!errEof) fds[iErr = n++] = {err_, POLLIN, 0};
    if (!reaped && pidfd_ >= 0) fds[iPid = n++] = {pidfd_, POLLIN, 0};
    fds[n++] = {wake_[0], POLLIN, 0};
    const int timeout = (!reaped && pidfd_ < 0) ? 50 : -1;
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;

    // Any event leads to a read, because a closed writer may show as POLLHUP without POLLIN; read
    // then returns the remaining bytes or 0.
    if (iOut >= 0 && fds[iOut].revents != 0) {
      const ssize_t r = ::read(out_, buf.data(), buf.size());
      if (r > 0) {
        splitter.feed(std::string_view(buf.data(), static_cast<size_t>(r)), fresh);
      } else if (r == 0 || errno != EINTR) {
        outEof = true;
        if (auto rest = splitter.finish()) fresh.push_back(std::move(*rest));
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (!cancelled_) {
        for (auto& l : fresh) lines_.push_back(std::move(l));
      }
      fresh.clear();
      if (outEof) outEnded_ = true;
      cv_.notify_all();
    }
    if (iErr >= 0 && fds[iErr].revents != 0) {
      const ssize_t r = ::read(err_, buf.data(), buf.size());
      std::lock_guard<std::mutex> lock(mu_);
      if (r > 0) {
        tail_.append(std::string_view(buf.data(), static_cast<size_t>(r)));
      } else if (r == 0 || errno != EINTR) {
        errEof = true;
        errEnded_ = true;
        cv_.notify_all();
      }
    }
    if (iPid >= 0 && fds[iPid].revents != 0) {
      std::lock_guard<std::mutex> lock(mu_);
      reapLocked(false);
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Also reached on quit or a failed poll, before the streams ended. Setting both flags keeps
  // waiters from hanging on output that nobody reads any more.
  outEnded_ = errEnded_ = true;
  cv_.notify_all();
}

WorkerProcess::Next WorkerProcess::nextLine(std::string& line, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  const bool ready =
      cv_.wait_until(lock, deadline, [&] { return cancelled_ || !lines_.empty() || outEnded_; });
  // Cancellation wins over queued lines, and a queued line wins over the end flag, so the last
  // lines are handed out before End.
  if (cancelled_) return Next::End;
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Next::Line;
  }
  return ready ? Next::End : Next::Timeout;
}

void WorkerProcess::cancelLines() {
  std::lock_guard<std::mutex> lock(mu_);
  cancelled_ = true;
  lines_.clear();
  cv_.notify_all();
}

// in_ is not guarded by mu_, so send() and closeInput() must not run at the same time. False can
// come after part of the bytes went out, which leaves a cut-off message in the pipe.
bool WorkerProcess::send(std::string_view bytes, Clock::time_point deadline) {
  if (in_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t w = ::write(in_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // The deadline is looked at only when the pipe is full. The remainder is cut to whole
      // milliseconds, so 0.9 ms left counts as 0 and gives up.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{in_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLHUP)) return false;
      continue;
    }
    return false;  // EPIPE: the worker closed its input or died
  }
  return true;
}

void WorkerProcess::closeInput() { closeFd(in_); }

void WorkerProcess::kill() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

bool WorkerProcess::exited() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reaped_;
}

std::optional<int> WorkerProcess::waitExit(Clock::duration timeout, bool* lost) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return reaped_; });
  // An empty result has two causes: the worker still runs (lost is false) or it was reaped without
  // a status (lost is true).
  if (lost) *lost = reaped_ && !status_;
  if (!reaped_) return std::nullopt;
  return status_;
}

// Can time out even after the worker has exited, while a descendant still holds standard error
// open.
bool WorkerProcess::waitStderrDone(Clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return errEnded_; });
}

std::vector<std::string> WorkerProcess::stderrLines(size_t count) const {
  std::lock_guard<std::mutex> lock(mu_);
  return tail_.lastLines(count);
}

}  // namespace ks
