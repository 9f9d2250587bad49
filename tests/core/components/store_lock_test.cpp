#include "core/components/store_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/model/model_test_support.h"

namespace fs = std::filesystem;
using kstest::ScratchDir;

namespace {

// A child process that takes the lock, reports through a pipe and waits until killed.
class Holder {
 public:
  explicit Holder(const fs::path& path) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = ks::StoreLock::tryAcquire(path);
      char c = lock ? 'y' : 'n';
      (void)!::write(fds[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char c = 0;
    (void)!::read(fds[0], &c, 1);
    ::close(fds[0]);
    took_ = c == 'y';
  }
  ~Holder() { kill(); }
  bool took() const { return took_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool took_ = false;
};

TEST(StoreLock, OneHolderPerProcessUntilReleased) {
  ScratchDir d;
  const fs::path path = d.path() / "store/lock";
  auto first = ks::StoreLock::tryAcquire(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_regular_file(path));  // folder and empty file made
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_FALSE(ks::StoreLock::tryAcquire(path));
  EXPECT_FALSE(ks::StoreLock::tryAcquire(d.path() / "store/../store/lock"));  // one path, however spelt
  // Another thread of this process is a second holder too.
  bool fromThread = true;
  std::thread([&] { fromThread = ks::StoreLock::tryAcquire(path).has_value(); }).join();
  EXPECT_FALSE(fromThread);
  // The refused attempts did not drop the lock: another process still cannot take it.
  EXPECT_FALSE(Holder(path).took());
  first->release();
  EXPECT_FALSE(first->held());
  auto third = ks::StoreLock::tryAcquire(path);
  EXPECT_TRUE(third);
}

TEST(StoreLock, AnotherProcessHoldingItMeansBusyAtOnce) {
  ScratchDir d;
  const fs::path path = d.path() / "store/lock";
  Holder other(path);
  ASSERT_TRUE(other.took());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ks::StoreLock::tryAcquire(path));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  other.kill();  // the file stays behind, unlocked
  EXPECT_TRUE(fs::exists(path));
  auto lock = ks::StoreLock::tryAcquire(path);  // also proves the failed attempt forgot the path
  EXPECT_TRUE(lock);
}

TEST(StoreLock, ALockFileThatCannotWorkIsAFailureNamingItsPathNotBusy) {
  const struct {
    const char* what;
    std::function<void(const fs::path& data)> make;
    std::errc reason;
  } cases[] = {
      {"a file where the store folder goes", [](const fs::path& d) { kstest::writeText(d / "store", "x"); },
       std::errc::not_a_directory},
      {"a folder where the lock file goes", [](const fs::path& d) { fs::create_directories(d / "store/lock"); },
       std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.make(d.path());
    const fs::path path = d.path() / "store/lock";
    EXPECT_FALSE(ks::StoreLock::tryAcquire(path));
    try {
      ks::StoreLock::acquire(path);
      FAIL() << "no failure";
    } catch (const ks::StoreLockError& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.reason));
      EXPECT_EQ(e.path(), path);
      EXPECT_EQ(std::string(e.what()), "cannot lock " + path.string() + ": " + e.code().message());
    }
    EXPECT_FALSE(ks::StoreLock::tryAcquire(path));  // a failed attempt forgot the path: the same answer again
  }
  // Held by another process is busy, not a failure.
  ScratchDir d;
  Holder other(d.path() / "store/lock");
  ASSERT_TRUE(other.took());
  EXPECT_FALSE(ks::StoreLock::acquire(d.path() / "store/lock"));
}

TEST(StoreLock, ChildrenDoNotInheritTheLock) {
  ScratchDir d;
  const fs::path path = d.path() / "store/lock";
  auto lock = ks::StoreLock::tryAcquire(path);
  ASSERT_TRUE(lock);
  // The lock's descriptor is close-on-exec. (Opening the file again here would drop the lock.)
  bool found = false, cloexec = false;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != path) continue;
    const int n = std::stoi(e.path().filename().string());
    found = true;
    cloexec = (::fcntl(n, F_GETFD) & FD_CLOEXEC) != 0;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(cloexec);
}

}  // namespace
