/*
 * Unpacks an update package with tar in a child process and inspects the resulting tree before its
 * folder is handed on. unpackPackage reports a failure of tar in its result but throws when no
 * pipe can be made; singleTopFolder then walks the unpacked folder, and its directory iterators
 * throw on a file-system error. Links are judged by where they end, not by their text alone.
 */
#include "core/update/update_package.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/update/program_folder.h"

extern char** environ;

namespace ks {

namespace fs = std::filesystem;

namespace {

struct Pipe {
  // -1 marks an end that is closed or was never opened, so the destructor does not close a number
  // that may by then belong to another descriptor.
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  SpawnSetup() { posix_spawn_file_actions_init(&actions); }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
};

// The environment without TAR_OPTIONS, which would change what tar does.
std::vector<char*> tarEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "TAR_OPTIONS=", 12) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A tar killed by a signal has no exit code and gives -1, which the caller treats as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where a link finally points, following links (dangling ones too) up to 40 hops; none on a loop
// or a failure.
std::optional<fs::path> linkEnd(fs::path link) {
  std::error_code ec;
  for (int hop = 0; hop < 40; ++hop) {
    const fs::path target = fs::read_symlink(link, ec);
    // An absolute target is refused even when it points into the tree, as it would keep naming the
    // unpack folder after a move.
    if (ec || target.is_absolute()) return std::nullopt;
    const fs::path parent = fs::canonical(link.parent_path(), ec);
    if (ec) return std::nullopt;
    // For lib/a with the target ../bin/b this gives bin/b under the same root; trailing parts that
    // do not exist are kept by name.
    const fs::path end = fs::weakly_canonical(parent / target, ec);
    if (ec) return std::nullopt;
    if (!fs::is_symlink(fs::symlink_status(end, ec))) return end;
    link = end;  // a dangling link at the end: weakly_canonical left it unresolved
  }
  return std::nullopt;
}

// Below `top` only regular files, folders and links that are relative and, followed through the
// tree, land inside it: a FIFO or a device node would be opened by the replacement and wait or
// read for ever.
bool onlyFilesFoldersAndInsideLinks(const fs::path& top) {
  std::error_code ec;
  const fs::path root = fs::canonical(top, ec);
  if (ec) return false;
  // The iterator does not descend into linked folders, so a link cycle cannot make the walk
  // endless.
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const fs::file_status st = e.symlink_status();
    if (fs::is_regular_file(st) || fs::is_directory(st)) continue;
    if (!fs::is_symlink(st)) return false;
    const auto end = linkEnd(e.path());
    if (!end || !isBelowOrAt(*end, root)) return false;
  }
  return true;
}

}  // namespace

std::string packageFileName(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  std::string name(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // An empty name matches too, since npos is also returned when there is no character at all; "."
  // and ".." would name folders.
  if (name.find_first_not_of('.') == std::string::npos) return "update-package";
  return name;
}

UnpackResult unpackPackage(const fs::path& package, const fs::path& folder) {
  Pipe err;
  if (::pipe2(err.fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
  std::vector<std::string> args = {"tar", "-xf", package.string(), "-C", folder.string(),
                                   "--no-same-owner", "--no-same-permissions"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env = tarEnvironment();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "tar", &setup.actions, nullptr, argv.data(), env.data());
  if (rc != 0) return {false, std::string("cannot start tar: ") + std::strerror(rc)};
  // The parent's write end must be closed before reading, or read would never see the end of the
  // output. Reading comes before waiting, because tar would block on a full pipe while the parent
  // waited for it.
  err.closeEnd(1);
  std::string output = readAll(err.fd[0]);
  const int code = waitFor(pid);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (code != 0 && output.empty()) output = "tar ended with code " + std::to_string(code);
  return {code == 0, output};
}

std::optional<fs::path> singleTopFolder(const fs::path& unpacked) {
  std::optional<fs::path> top;
  for (const auto& e : fs::directory_iterator(unpacked)) {
    // The type is taken without following links, so a link to a folder does not count as the top
    // folder.
    if (top || !fs::is_directory(e.symlink_status())) return std::nullopt;
    top = e.path();
  }
  if (!top || !onlyFilesFoldersAndInsideLinks(*top)) return std::nullopt;
  return top;
}

}  // namespace ks
