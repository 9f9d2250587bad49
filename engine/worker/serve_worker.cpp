#include "engine/worker/serve_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "core/config/build_config.h"
#include "core/measure/box_measure.h"
#include "core/measure/error_text.h"
#include "core/measure/harness.h"
#include "core/worker/line_splitter.h"
#include "core/worker/worker_protocol.h"
#include "engine/backends/backend_openers.h"
#include "engine/binding/ffi_backend_binder.h"
#include "engine/binding/native_stop_flag.h"
#include "engine/platform/data_folders.h"
#include "engine/worker/measuring_thread.h"
#include "engine/worker/sweep_worker_files.h"

namespace ks {

namespace {

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ::_exit(0);  // the parent is gone: nobody is left to answer
    done += static_cast<size_t>(w);
  }
}

// The line of a message. One holding a text that is not UTF-8 cannot travel: the parent gets an
// "error" (or "fatal") that says so instead of a line it cannot read; progress and partials are dropped.
std::string lineFor(const JsonObject& message) {
  try {
    return encodeWorkerLine(Json(message)) + "\n";
  } catch (const JsonEncodeError& e) {
    const std::string type = messageType(message).value_or("");
    if (type == "progress" || type == "partial") return "";
    const JsonObject instead{{"type", type == "fatal" ? "fatal" : "error"},
                             {"message", "WorkerLineError: the \"" + type + "\" message cannot travel: " + e.what()}};
    return encodeWorkerLine(Json(instead)) + "\n";
  }
}

class MessageThread {
 public:
  explicit MessageThread(int outputFd) : out_(outputFd) {}

  void emit(const JsonObject& message) { writeAll(out_, lineFor(message)); }

  [[noreturn]] void fatal(const std::string& text) {
    if (!fatalSent_) {
      fatalSent_ = true;
      emit(JsonObject{{"type", "fatal"}, {"message", text}});
    }
    ::_exit(70);
  }

 private:
  int out_;
  bool fatalSent_ = false;
};

// The protocol's own descriptor: a close-on-exec copy of the original standard output. Standard
// output itself then points at standard error. Done once, before anything native is loaded.
int protocolOutput() {
  static const int fd = [] {
    std::fflush(stdout);
    const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || ::dup2(2, 1) < 0) {
      std::perror("kestrum worker: cannot set up its output");
      ::_exit(70);
    }
    return out;
  }();
  return fd;
}

}  // namespace

void serveWorker(const WorkerConfig& config, int inputFd, int outputFd) {
  MessageThread thread(outputFd);
  sweepWorkerFiles(config.dataDir);
  sweepProfileFolders(config.dataDir);

  // Owned here for the life of the process; the measuring thread and the native loops only read it.
  static NativeStopFlag stopFlag = NativeStopFlag::allocate();
  auto channel = std::make_shared<WorkerChannel>();
  std::thread([channel, config] { measuringMain(channel, config, stopFlag.pointer()); }).detach();

  auto handleEvent = [&](WorkerChannel::Event& e) -> bool {
    switch (e.kind) {
      case WorkerChannel::Event::Inbox: return true;
      case WorkerChannel::Event::Message:
        if (messageType(e.message) == "fatal") {
          const Json* text = e.message.find("message");
          thread.fatal(text && text->isString() ? text->asString() : "");
        }
        thread.emit(e.message);
        return false;
      case WorkerChannel::Event::Fatal: thread.fatal(e.text);
      case WorkerChannel::Event::Exited: thread.fatal("measuring isolate exited");
    }
    return false;
  };

  // Until the measuring thread is ready, input lines wait in the pipe.
  for (bool ready = false; !ready;) {
    pollfd p{channel->eventFd(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) thread.fatal("measuring isolate failed: poll");
    while (auto e = channel->nextEvent()) ready = handleEvent(*e) || ready;
  }
  thread.emit(JsonObject{{"type", "ready"}});

  LineSplitter splitter;
  std::vector<std::string> lines;
  std::string buf(65536, '\0');
  auto handleLine = [&](const std::string& line) -> bool {  // false: quit
    auto m = decodeWorkerLine(line);
    if (!m) return true;
    const auto type = messageType(*m);
    if (!type) return true;
    if (*type == "job" || *type == "box") {
      stopFlag.set(0);
      channel->forward(std::move(*m));
    } else if (*type == "describe" || *type == "go") {
      channel->forward(std::move(*m));
    } else if (*type == "stop") {
      stopFlag.set(1);
    } else if (*type == "quit") {
      return false;
    }
    return true;
  };

  for (;;) {
    pollfd fds[2] = {{inputFd, POLLIN, 0}, {channel->eventFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) {
      while (auto e = channel->nextEvent()) handleEvent(*e);
    }
    if (fds[0].revents != 0) {
      const ssize_t r = ::read(inputFd, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      lines.clear();
      if (r > 0) {
        splitter.feed(std::string_view(buf.data(), static_cast<size_t>(r)), lines);
      } else if (auto rest = splitter.finish()) {
        lines.push_back(std::move(*rest));
      }
      for (const auto& line : lines) {
        if (!handleLine(line)) return;
      }
      if (r <= 0) return;  // the end of the input is a quit
    }
  }
}

void runWorker(const ExtraBackendLibraries& extraLibraries, const std::string& dataDir, const std::string& packDir) {
  const int protocolFd = protocolOutput();
  WorkerConfig config;
  config.packDir = packDir;
  config.dataDir = dataDir;
  config.registerBackends = registerDesktopWorkerBackends;
  config.extraLibraries = extraLibraries;
  config.measure = measure;
  config.boxMeasure = defaultBoxMeasure;
  serveWorker(config, 0, protocolFd);
  // Whatever the measuring thread is doing, the process ends here, without running destructors that
  // would race it.
  ::_exit(0);
}

ExtraBackendLibraries extraBackendLibraries(const std::vector<std::string>& values, bool dev) {
  ExtraBackendLibraries out;
  if (!dev) return out;
  for (const std::string& v : values) {
    const size_t eq = v.find('=');
    if (eq != std::string::npos) out.emplace_back(v.substr(0, eq), v.substr(eq + 1));
  }
  return out;
}

int workerMain(const std::vector<std::string>& args) {
  const int protocolFd = protocolOutput();
  std::optional<std::string> packDir, dataDir;
  std::vector<std::string> backendLibs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if ((a == "--workloads" || a == "--data" || a == "--backend-lib") && !hasValue) {
      std::fprintf(stderr, "kestrum worker: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--workloads") {
      packDir = args[++i];
    } else if (a == "--data") {
      dataDir = args[++i];
    } else if (a == "--backend-lib") {
      backendLibs.push_back(args[++i]);
    } else {
      std::fprintf(stderr, "kestrum worker: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  std::string pack, data;
  try {
    const BuildConfig& config = BuildConfig::current();
    data = dataDir ? *dataDir : resolveDataDir(config);
    pack = packDir ? *packDir : resolveWorkloadsDir(config, resolveDataDir(config)).value_or("");
  } catch (const std::exception& e) {
    // Nothing can be measured without the folders: the parent learns why as it would from the worker.
    writeAll(protocolFd, lineFor(JsonObject{{"type", "fatal"}, {"message", describeError(e)}}));
    ::_exit(70);
  }
  installFfiBackendBinder();
  runWorker(extraBackendLibraries(backendLibs, compiledBuildEnv() == BuildEnv::dev), data, pack);
}

}  // namespace ks
