// The fake's crash, hang and noise modes, each in a child process, so later tests can rely on them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/binding/ffi_session.h"
#include "tests/engine/binding/fake_backend_fixture.h"

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's stdout and stderr, merged
};

// Runs a prediction on a fake session with the given behaviour in a forked child.
Child predictInChild(const std::string& behaviour) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::setenv("KS_FAKE_BACKEND", behaviour.c_str(), 1);
    auto bindings = std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(kstest::fakeLibrary(), "fake"));
    ks::FfiBackend b(bindings, "onnx");
    ks::Variant v;
    v.id = "m";
    auto s = b.load(v, b.allTargets()[0]);
    s->predict({{"x", ks::NDArray::zeros(ks::DType::float32, {1})}});
    ::_exit(0);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

std::string readUntil(int fd, const std::string& marker) {
  std::string seen;
  char buf[256];
  while (seen.find(marker) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST(FakeBackendModes, CrashAtAPhaseKillsTheProcess) {
  Child c = predictInChild(R"({"crash": "predict"})");
  int status = 0;
  ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  ::close(c.out);
  // A sanitizer runtime may report the fault and exit instead of dying of the signal.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << status;
}

TEST(FakeBackendModes, HangAtAPhaseKeepsRunningAfterItsNoise) {
  Child c = predictInChild(R"({"hang": "predict", "noise": true})");
  const std::string seen = readUntil(c.out, "fake backend warning: predict");
  EXPECT_NE(seen.find("fake backend says hello from open"), std::string::npos) << seen;
  EXPECT_NE(seen.find("fake backend warning: predict"), std::string::npos) << seen;
  int status = 0;
  EXPECT_EQ(::waitpid(c.pid, &status, WNOHANG), 0);  // past the noise, inside the hang
  ::kill(c.pid, SIGKILL);
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
