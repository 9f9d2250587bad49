/*
 * Runs the measuring side of a worker: it loads the suite, announces its inbox, then takes
 * messages from the channel one at a time and sends back what each job ended with. Jobs find their
 * backend in a cache that lasts as long as the loop, so a backend made for one job or for a
 * describe serves later jobs too. One stop flag is shared between the FFI backends and the stop
 * checks given to the measurements.
 */
#include "engine/worker/measuring_thread.h"

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/measure/error_text.h"
#include "core/model/stopped.h"
#include "core/worker/exchange_files.h"
#include "core/worker/job.h"
#include "core/worker/job_lookup.h"
#include "engine/backends/backend_registry.h"
#include "engine/binding/ffi_backend.h"
#include "engine/binding/native_stop_flag.h"
#include "engine/worker/describe_backend.h"

namespace ks {

namespace {

// The suite, the cache and the file counter carry no lock, so one thread has to run all of it.
class Measuring {
 public:
  Measuring(std::shared_ptr<WorkerChannel> channel, WorkerConfig config, int32_t* flag)
      : channel_(std::move(channel)),
        config_(std::move(config)),
        stopFlag_(std::make_shared<NativeStopFlag>(NativeStopFlag::wrap(flag))) {}

  void run() {
    try {
      suite_ = loadSuite(config_.packDir);
      if (config_.registerBackends) config_.registerBackends(config_.dataDir, suite_, config_.extraLibraries);
    } catch (const std::exception& e) {
      channel_->post({WorkerChannel::Event::Fatal, {}, describeError(e)});
      return;
    }
    // Posted only after the suite and the backends are in place, so whoever sees this event knows
    // that start-up succeeded.
    channel_->post({WorkerChannel::Event::Inbox, {}, {}});
    for (;;) handle(channel_->take());
  }

 private:
  bool stopRequested() const { return stopFlag_->get() != 0; }

  // A message that is not "go", "describe" or "box" is tried as a job, even when its type is
  // missing, and answer() reports the failure if it cannot be run.
  void handle(const JsonObject& m) {
    const Json* type = m.find("type");
    const std::string t = type && type->isString() ? type->asString() : "";
    if (t == "go") return;  // no box window waits for it
    if (t == "describe") return describe(m);
    if (t == "box")
      answer([&] { return box(m); });
    else
      answer([&] { return job(m); });
    releaseJobMemory();
  }

  // What a job loaded goes when it ends (its session is already closed): the tensors its workload
  // kept, and the heap the freed memory sits in, so that the worker does not grow with every workload.
  void releaseJobMemory() {
    for (const auto& w : suite_.workloads) w->releaseTensors();
    ::malloc_trim(0);
  }

  void attachStopFlag(Backend& backend) {
    // For a backend of another kind the cast gives null and nothing is attached.
    if (auto* ffi = dynamic_cast<FfiBackend*>(&backend)) ffi->setStopFlag(stopFlag_);
  }

  Backend& backendFor(const std::string& name) {
    if (auto it = cache_.find(name); it != cache_.end()) return *it->second;
    std::shared_ptr<Backend> b = createBackend(name);  // a failure caches nothing: the next job tries again
    try {
      // The result and any standard exception are ignored here, so an unavailable backend is
      // cached like the others and is not created again for the next job.
      b->available();
    } catch (const std::exception&) {
    }
    attachStopFlag(*b);
    return *cache_.emplace(name, std::move(b)).first->second;
  }

  // Sends what a job ended with: "done" with its stats, "stopped", or "error" with the failure.
  template <class Work>
  void answer(Work work) {
    try {
      JsonObject stats = work();
      channel_->send(JsonObject{{"type", "done"}, {"stats", Json(std::move(stats))}});
    } catch (const Stopped&) {
      // Caught ahead of the general handler so that a stop is answered as "stopped" and not as an
      // error.
      channel_->send(JsonObject{{"type", "stopped"}});
    } catch (const std::exception& e) {
      channel_->send(JsonObject{{"type", "error"}, {"message", describeError(e)}});
    }
  }

  ResolvedJob resolve(const Job& job) {
    return resolveJob(job, [this](const std::string& name) -> Backend& { return backendFor(name); }, suite_);
  }

  JsonObject job(const JsonObject& m) {
    const Job job = Job::fromJson(Json(m));
    const ResolvedJob r = resolve(job);
    MeasureOptions options;
    if (const Json* path = m.find("reference_path"); path && path->isString())
      options.reference = readNpz(exchangeFile(config_.dataDir, path->asString()));
    // The harness comes in through the configuration. A worker without one answers this job with
    // an error and goes on serving.
    if (!config_.measure) throw std::logic_error("no attempt harness in this worker");

    options.progress = [this](double f) { channel_->send(JsonObject{{"type", "progress"}, {"fraction", f}}); };
    // The partial is on its way to the parent before the measurement goes on: it is what is left of an
    // attempt whose worker dies right after it.
    options.partial = [this](const Json& s) {
      if (s.isObject()) channel_->sendAndWait(JsonObject{{"type", "partial"}, {"stats", s}});
    };
    options.stopCheck = [this] { return stopRequested(); };
    if (r.rival) options.rivalVariant = *r.rival;
    AttemptStats out = config_.measure(r.backend, r.target, r.workload, r.variant, job.cfg, options);
    JsonObject stats = out.takeStats();
    // Raw output stays out of the JSON message: it is written to an npz file below, and only that
    // file's name is sent.
    stats.erase("_raw_output");
    if (out.rawOutput) {
      // The process id keeps the files of workers that share a data folder apart, and the counter
      // does the same for the jobs of one worker.
      const auto path = rawOutputFilePath(config_.dataDir, ::getpid(), rawCount_++);
      std::filesystem::create_directories(path.parent_path());
      writeNpz(path, *out.rawOutput);
      stats.erase("raw_output_path");
      stats.set("raw_output_path", path.filename().string());  // the parent knows the folder
    }
    return stats;
  }

  // Works like job(), except that the measurement calls "arm" when it is ready and receives its
  // window from there.
  JsonObject box(const JsonObject& m) {
    const Job job = Job::fromJson(Json(m));
    const ResolvedJob r = resolve(job);
    if (!config_.boxMeasure) throw std::logic_error("no box measurement in this worker");
    // While the card waits for its window this thread keeps serving messages, so "go" reaches it.
    ArmFn arm = [this]() -> BoxWindow {
      channel_->send(JsonObject{{"type", "armed"}});
      for (;;) {
        // This takes from the same channel as the main loop, so no other job may be sent before
        // this one is answered: a message other than "go" or "describe" is removed here and
        // ignored.
        const JsonObject next = channel_->take();
        const Json* type = next.find("type");
        const std::string t = type && type->isString() ? type->asString() : "";
        // The "go" message itself holds the window, so it both ends the wait and supplies the
        // return value.
        if (t == "go") return BoxWindow::fromJson(Json(next));
        if (t == "describe") describe(next);
      }
    };
    StopCheck stop = [this] { return stopRequested(); };
    return config_.boxMeasure(r.backend, r.target, r.workload, r.variant, arm, stop);
  }

  void describe(const JsonObject& m) {
    // The optional separates a request without a "backends" list from one with an empty list.
    // Entries that are not text are skipped.
    std::optional<std::vector<std::string>> names;
    if (const Json* b = m.find("backends"); b && b->isArray()) {
      names.emplace();
      for (const Json& n : b->asArray()) {
        if (n.isString()) names->push_back(n.asString());
      }
    }
    CreatedBackends created = createBackends(names);
    JsonArray described;
    for (const auto& b : created.backends) described.emplace_back(describeBackend(*b));
    JsonArray notes;
    for (const auto& n : created.notes) notes.emplace_back(n);
    channel_->send(JsonObject{{"type", "backends"}, {"backends", Json(std::move(described))}, {"notes", Json(std::move(notes))}});
    for (auto& b : created.backends) {
      const std::string name = b->name();
      // A backend already cached keeps its place, and the newly created one is dropped. New ones
      // are stored under their own name, which describeBackend also sends as "spec", so a later
      // job asking for that name reuses them.
      if (cache_.count(name) != 0) continue;
      attachStopFlag(*b);
      cache_.emplace(name, std::move(b));
    }
  }

  std::shared_ptr<WorkerChannel> channel_;
  WorkerConfig config_;
  std::shared_ptr<NativeStopFlag> stopFlag_;
  Suite suite_;
  // Entries are never removed, so the references that backendFor returns stay valid while this
  // object lives.
  std::map<std::string, std::shared_ptr<Backend>> cache_;
  int64_t rawCount_ = 0;
};

}  // namespace

void measuringMain(std::shared_ptr<WorkerChannel> channel, WorkerConfig config, int32_t* stopFlag) {
  try {
    // The channel is copied and not moved, because the handlers below still post to it.
    Measuring(channel, std::move(config), stopFlag).run();
  } catch (const std::exception& e) {
    channel->post({WorkerChannel::Event::Fatal, {}, std::string("measuring isolate failed: ") + e.what()});
    return;
  } catch (...) {
    channel->post({WorkerChannel::Event::Fatal, {}, "measuring isolate failed: unknown failure"});
    return;
  }
  // The message loop has no normal exit, so this is reached only after run() has posted Fatal for
  // a failed start; Exited then follows that event.
  channel->post({WorkerChannel::Event::Exited, {}, {}});
}

}  // namespace ks
