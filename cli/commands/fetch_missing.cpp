/*
 * Tells the user what a slim build lacks, asks whether to download it, and runs the download.
 * fetchMissing chains the two halves: downloadMissing starts only when askToFetch answers -1, and
 * other answers are exit codes. While the fetcher works, the SIGINT handler reaches it through one
 * process-wide pointer, so two downloads must not overlap in a process.
 */
#include "cli/commands/fetch_missing.h"

#include <signal.h>

#include <atomic>
#include <ostream>

#include "cli/app/consent.h"
#include "core/components/component_fetcher.h"
#include "core/components/slim_build.h"
#include "core/encoding/ascii_text.h"
#include "engine/native/native_helpers.h"

namespace ks {

namespace {

// Ctrl-C during a download stops it; partial files stay for the next fetch to resume.
std::atomic<ComponentFetcher*> gDownload{nullptr};

extern "C" void onDownloadInterrupt(int) {
  if (ComponentFetcher* f = gDownload.load()) f->cancel();
}

class DownloadInterrupts {
 public:
  // The pointer is set before the handler is installed, so the first Ctrl-C already finds a
  // fetcher to cancel.
  explicit DownloadInterrupts(ComponentFetcher& fetcher) {
    gDownload = &fetcher;
    struct sigaction sa {};
    sa.sa_handler = onDownloadInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_);
  }
  // Reverse order of the constructor: the old handler is back before the pointer is cleared.
  ~DownloadInterrupts() {
    sigaction(SIGINT, &previous_, nullptr);
    gDownload = nullptr;
  }
  DownloadInterrupts(const DownloadInterrupts&) = delete;
  DownloadInterrupts& operator=(const DownloadInterrupts&) = delete;

 private:
  struct sigaction previous_ {};
};

FetchSettings cliFetchSettings() {
  FetchSettings s;
  // Without native helpers, freeBytes keeps the default that FetchSettings gives it.
  if (const NativeHelpers* native = NativeHelpers::instance()) {
    s.freeBytes = [native](const std::filesystem::path& p) { return native->freeBytes(p.string()); };
  }
  return s;
}

}  // namespace

int downloadPercent(int64_t done, int64_t total) {
  // 999 of 1000 gives 99, so 100 appears only once done reaches total. Multiplying first keeps the
  // fraction that integer division would drop.
  return total <= 0 ? 100 : static_cast<int>(done * 100 / total);
}

int lockStoreOrSay(Io& io, const ComponentStore& store, std::optional<StoreLock>& lock) {
  try {
    lock = StoreLock::acquire(store.lockPath());
  } catch (const StoreLockError& e) {
    io.err << "kestrum-cli: " << e.what() << "\n" << std::flush;
    return 1;
  }
  // An empty lock without an exception means that another process holds it.
  if (lock) return 0;
  io.err << "kestrum-cli: " << kFetchBusyText << "\n" << std::flush;
  return 1;
}

int fetchMissing(Io& io, const ComponentStore& store, const MissingSet& missing, bool yes, const StoreLock* held) {
  if (const int code = askToFetch(io, missing, yes); code >= 0) return code;
  return downloadMissing(io, store, missing, held);
}

int askToFetch(Io& io, const MissingSet& missing, bool yes) {
  if (!missing.unlisted.empty()) {
    io.err << "kestrum-cli: this build lists no download for: " << join(missing.unlisted, ", ") << "\n" << std::flush;
    return 1;
  }
  io.out << "Kestrum needs to download its " << missing.whatToDownload() << ": "
         << formatBytes(missing.downloadBytes()) << " (" << formatBytes(missing.unpackedBytes()) << " on disk).\n"
         << std::flush;
  if (!yes) {
    // Without a terminal nobody can answer, so the way to agree in advance is printed instead of
    // the question.
    if (!io.interactive) {
      io.err << "kestrum-cli: run \"kestrum-cli fetch --yes\" to download them.\n" << std::flush;
      return 2;
    }
    io.out << "Download now? [y/N] " << std::flush;
    if (!readYes(io)) {
      io.out << "Nothing downloaded. Benchmarks can't run until these files are here.\n" << std::flush;
      return 2;
    }
  }
  return -1;
}

int downloadMissing(Io& io, const ComponentStore& store, const MissingSet& missing, const StoreLock* held) {
  ComponentFetcher fetcher(store, componentsUrlFor(BuildConfig::current()), cliFetchSettings());
  const bool live = io.outIsStdout && stdoutIsTerminal();
  // Starting at -1 makes even 0% print. Off a terminal, one line appears per new tenth: 0, 12 and
  // 19 print "0%" and "12%", as 19 / 10 is still 1.
  int lastTenth = -1;
  auto progress = [&](int64_t done, int64_t total) {
    const int pct = downloadPercent(done, total);
    if (live) {
      io.out << "\r" << formatBytes(done) << " of " << formatBytes(total) << "  " << pct << "%   " << std::flush;
    } else if (pct / 10 != lastTenth) {
      lastTenth = pct / 10;
      io.out << pct << "%\n" << std::flush;
    }
  };
  try {
    // Lives only inside the try block, so the previous Ctrl-C handling is back before a catch
    // block prints.
    DownloadInterrupts interrupts(fetcher);
    fetcher.fetch(missing, progress, held);
  } catch (const FetchCancelled&) {
    if (live) io.out << "\n";
    io.out << std::flush;
    io.err << "kestrum-cli: " << kFetchCancelledText << " The next fetch goes on where this one stopped.\n" << std::flush;
    return 130;
  } catch (const FetchFailure& e) {
    if (live) io.out << "\n";
    io.out << std::flush;
    io.err << "kestrum-cli: " << e.what() << "\n" << std::flush;
    return 1;
  } catch (const StoreLockError& e) {
    io.err << "kestrum-cli: " << e.what() << "\n" << std::flush;
    return 1;
  }
  if (live) io.out << "\n";
  // Pruning needs the store lock. If the caller holds none and it can't be had at once, pruning is
  // skipped and the download still counts as a success.
  if (held) {
    store.removeOldVersions(*held);
  } else if (auto lock = StoreLock::tryAcquire(store.lockPath())) {
    store.removeOldVersions(*lock);
  }
  io.out << "Downloaded.\n" << std::flush;
  return 0;
}

}  // namespace ks
