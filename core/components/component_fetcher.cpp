/*
 * Fetches compressed objects with a pool of worker threads and unpacks them into the store. fetch
 * refuses hopeless requests, secures the store lock and hands over to run, which groups the files
 * by compressed object and lets the workers drain a shared queue. Each object is downloaded to a
 * partial file, checked by digest, unpacked beside its destination, checked again and renamed into
 * place. Failure and cancellation travel between threads through signals_, and the first failure
 * is rethrown on the calling thread after the workers have ended.
 */
#include "core/components/component_fetcher.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "core/components/gzip_stream.h"
#include "core/components/tar_reader.h"
#include "core/digest/file_hashing.h"
#include "core/files/store_files.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

std::optional<int64_t> statvfsFree(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Blocks available to unprivileged users times the fragment size, the unit in which statvfs
  // counts them: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// Reads errno, so it must be called straight after the failed system call, before anything else
// can change it.
[[noreturn]] void failFile(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void gunzipTo(const fs::path& part, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) failFile("cannot create", target);
  try {
    gunzipFile(part, [&](const char* data, size_t n) {
      while (n > 0) {
        // write may accept fewer bytes than asked, so the loop moves on by what was taken and
        // repeats until the chunk is out. A call interrupted by a signal is simply tried again.
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) failFile("cannot write", target);
        data += w;
        n -= static_cast<size_t>(w);
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A write error may surface only at close, so a failed close counts as a failed write.
  if (::close(fd) != 0) failFile("cannot write", target);
}

// Missing files served by one compressed object, in the order of their first file.
struct Group {
  // Points into the caller's MissingSet, which must stay alive and unchanged until the workers are
  // joined.
  std::vector<const MissingFile*> files;
  int64_t done = 0;
};

}  // namespace

void unpackObject(const fs::path& part, const fs::path& destination, const Component& component, const std::string& name) {
  // Lies in the destination's own folder, so the final rename does not have to cross file systems.
  const fs::path tmp = destination.string() + ".unpack";
  try {
    makeStoreFolder(destination.parent_path());
    // Clears what an interrupted earlier run may have left under this name.
    deletePath(tmp);
    try {
      if (component.kind == "tar")
        TarReader::extractGz(part, tmp);
      else
        gunzipTo(part, tmp);
    } catch (const TarFormatError& e) {
      throw FetchCorrupt(part.filename().string() + ": " + e.what());
    } catch (const GzipFormatError& e) {
      throw FetchCorrupt((component.kind == "tar" ? part.filename().string() : name) + ": " + e.what());
    }
    // Checked before the destination is touched, so a bad object leaves an existing file there as
    // it was.
    if (sha256Path(tmp.string()) != component.sha) throw FetchCorrupt(name + ": the unpacked file did not match its pin.");
    // Needed because a rename cannot replace a folder that has content, and a tar component may
    // unpack to one.
    deletePath(destination);
    fs::rename(tmp, destination);
  } catch (const fs::filesystem_error& e) {
    // Removing the temporary output also gives back its space. A full disk gets its own failure
    // type; other file errors pass on unchanged.
    tryDelete(tmp);
    if (isDiskFull(e.code())) throw FetchNoSpace("The disk filled up while unpacking.");
    throw;
  } catch (...) {
    tryDelete(tmp);
    throw;
  }
}

ComponentFetcher::ComponentFetcher(const ComponentStore& store, std::string baseUrl, FetchSettings settings)
    : store_(store), baseUrl_(std::move(baseUrl)), settings_(std::move(settings)) {
  // A caller's own free-space function is kept; statvfs is the fallback. The store is held by
  // reference, so it must outlive the fetcher.
  if (!settings_.freeBytes) settings_.freeBytes = statvfsFree;
}

void ComponentFetcher::fetch(const MissingSet& missing, const ByteProgress& progress, const StoreLock* held) {
  if (store_.isEphemeral())
    throw FetchNoSpace("Kestrum has no writable folder of its own here, so it would download everything again on each run.");
  // Refused before locking or downloading, with all such paths in one message.
  if (!missing.unlisted.empty()) {
    std::string paths;
    for (const auto& p : missing.unlisted) paths += (paths.empty() ? "" : ", ") + p;
    throw FetchCorrupt("This build lists no download for: " + paths);
  }
  std::optional<StoreLock> own;
  if (held == nullptr) {
    own = StoreLock::acquire(store_.lockPath());  // a lock file that cannot work raises StoreLockError
    // No lock without an exception means that someone else holds it. When the caller passes held,
    // the lock is neither taken nor released here.
    if (!own) throw FetchBusy();
  }
  run(missing, progress);  // the lock of `own` is released when it goes, whatever happened
}

void ComponentFetcher::checkSpace(const MissingSet& missing) const {
  const auto free = settings_.freeBytes(store_.root());
  // Unknown free space does not stop the download; a disk that then fills up while unpacking is
  // reported by unpackObject.
  if (free && *free < missing.neededBytes())
    throw FetchNoSpace("Needs " + formatBytes(missing.neededBytes()) + " free; " + formatBytes(*free) + " available.");
}

void ComponentFetcher::run(const MissingSet& missing, const ByteProgress& progress) {
  makeStoreFolder(store_.downloadsDir());
  // A partial file longer than its object is never the object; it goes before free space is
  // measured, so that it cannot block every later download.
  for (const auto& f : missing.files) {
    // Named after the compressed digest, so a later run finds the same partial file and can resume
    // it. One of exactly the full size is kept, as it may be complete.
    const fs::path part = store_.downloadsDir() / (f.component.gzSha + ".part");
    std::error_code ec;
    const auto n = fs::file_size(part, ec);
    if (!ec && static_cast<int64_t>(n) > f.component.gzSize) deletePath(part);
  }
  checkSpace(missing);
  const int64_t total = missing.downloadBytes();
  std::vector<Group> groups;
  std::map<std::string, size_t> byGz;
  for (const auto& f : missing.files) {
    // Files with the same compressed digest share one download. For objects A, B, A the groups are
    // A with two files and B with one; emplace leaves the index of the first A in place.
    auto [it, fresh] = byGz.emplace(f.component.gzSha, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].files.push_back(&f);
  }
  std::mutex mutex;  // guards the queue, the done bytes, the first failure and the progress calls
  std::vector<size_t> queue;
  for (size_t i = 0; i < groups.size(); ++i) queue.push_back(i);
  std::exception_ptr firstFailure;
  auto report = [&](Group& g, int64_t done) {
    std::lock_guard<std::mutex> lock(mutex);
    // Stores the group's absolute count instead of adding to it, so a download that starts over
    // cannot be counted twice. With groups at 30 and 20 the sum is 50; if the first goes back to 0
    // it is 20. The callback runs under the mutex, so a slow one holds up the other workers.
    g.done = done;
    int64_t sum = 0;
    for (const auto& each : groups) sum += each.done;
    if (progress) progress(sum, total);
  };
  auto handle = [&](HttpClient& client, Group& g) {
    const Component& c = g.files.front()->component;
    const fs::path part = store_.downloadsDir() / (c.gzSha + ".part");
    const std::string name = g.files.front()->path.filename().string();
    client.download(baseUrl_ + "/" + c.objectName(), c.gzSize, part,
                    [&](const fs::path& file) { return sha256File(file.string()) == c.gzSha; },
                    [&](int64_t done, int64_t) { report(g, done); }, name, signals_);
    // Brings the group to its full size even if the last progress call stopped short of it.
    report(g, c.gzSize);
    try {
      for (const MissingFile* f : g.files) unpackObject(part, f->path, c, name);
    } catch (const FetchCorrupt&) {
      // This partial file matched its compressed digest, so if kept it would be accepted again and
      // fail the same way on the next run. Other failures, such as a full disk, leave it for
      // reuse.
      tryDelete(part);
      throw;
    }
    // Goes after the last file of the group is in place, since each of them is unpacked from it.
    deletePath(part);
  };
  // Each worker has its own client. The catch covers its construction too, because an exception
  // that leaves a thread function ends the whole program.
  auto worker = [&] {
    try {
      HttpClient client(settings_);
      for (;;) {
        size_t index;
        {
          std::lock_guard<std::mutex> lock(mutex);
          // The stop signal is looked at under the lock before each object, so no new one is
          // started after a failure or a cancel.
          if (queue.empty() || signals_.stop()) break;
          index = queue.back();  // worked from its end
          queue.pop_back();
        }
        handle(client, groups[index]);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      // The first failure stops the others; their FetchCancelled is not reported.
      if (!signals_.failed.exchange(true) && !firstFailure) firstFailure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  // At least one worker runs, even when the setting is zero or negative.
  for (int i = 0; i < std::max(1, settings_.workers); ++i) threads.emplace_back(worker);
  // The workers use this function's locals by reference, so they must end before it returns or
  // throws. After the joins firstFailure can be read without the mutex.
  for (auto& t : threads) t.join();
  if (firstFailure) std::rethrow_exception(firstFailure);
  // Covers a cancel that a worker noticed between two objects, where nothing was thrown.
  if (signals_.cancelled) throw FetchCancelled(kFetchCancelledText);
}

void ComponentFetcher::fetchFile(const std::string& url, int64_t length, const fs::path& destination,
                                 const std::function<bool(const fs::path&)>& isComplete, const ByteProgress& progress) {
  makeStoreFolder(destination.parent_path());
  HttpClient client(settings_);
  // Failures name the download, not its partial file.
  std::string name = destination.filename().string();
  // "model.bin.part" is reported as "model.bin". The length test keeps a file named just ".part"
  // from ending up with an empty name.
  if (name.ends_with(".part") && name.size() > 5) name.resize(name.size() - 5);
  client.download(url, length, destination, isComplete, progress, name, signals_);
}

}  // namespace ks
