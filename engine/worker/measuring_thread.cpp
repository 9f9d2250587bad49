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
    channel_->post({WorkerChannel::Event::Inbox, {}, {}});
    for (;;) handle(channel_->take());
  }

 private:
  bool stopRequested() const { return stopFlag_->get() != 0; }

  void handle(const JsonObject& m) {
    const Json* type = m.find("type");
    const std::string t = type && type->isString() ? type->asString() : "";
    if (t == "go") return;  // no box window waits for it
    if (t == "describe") return describe(m);
    if (t == "box")
      box(m);
    else
      job(m);
    releaseJobMemory();
  }

  // What a job loaded goes when it ends (its session is already closed): the tensors its workload
  // kept, and the heap the freed memory sits in, so that the worker does not grow with every workload.
  void releaseJobMemory() {
    for (const auto& w : suite_.workloads) w->releaseTensors();
    ::malloc_trim(0);
  }

  void attachStopFlag(Backend& backend) {
    if (auto* ffi = dynamic_cast<FfiBackend*>(&backend)) ffi->setStopFlag(stopFlag_);
  }

  Backend& backendFor(const std::string& name) {
    if (auto it = cache_.find(name); it != cache_.end()) return *it->second;
    std::shared_ptr<Backend> b = createBackend(name);  // a failure caches nothing: the next job tries again
    try {
      b->available();
    } catch (const std::exception&) {
    }
    attachStopFlag(*b);
    return *cache_.emplace(name, std::move(b)).first->second;
  }

  void job(const JsonObject& m) {
    try {
      const Job job = Job::fromJson(Json(m));
      Backend& backend = backendFor(job.backend);
      const Target target = findJobTarget(backend, job.target);
      const Workload& workload = suite_.get(job.workload);
      const Variant& variant = findJobVariant(workload, job.variantId);
      const Variant* rival = findRivalVariant(workload, job.rivalVariantId);
      std::optional<NDArrayMap> reference;
      if (const Json* path = m.find("reference_path"); path && path->isString())
        reference = readNpz(exchangeFile(config_.dataDir, path->asString()));
      if (!config_.measure) throw std::logic_error("no attempt harness in this worker");

      ProgressFn progress = [this](double f) { channel_->send(JsonObject{{"type", "progress"}, {"fraction", f}}); };
      PartialFn partial = [this](const JsonObject& s) {
        channel_->send(JsonObject{{"type", "partial"}, {"stats", Json(s)}});
      };
      StopCheck stop = [this] { return stopRequested(); };
      MeasureOutcome out = config_.measure(backend, target, workload, variant, job.cfg, progress, partial, stop,
                                           reference ? &*reference : nullptr, rival);
      out.stats.erase("_raw_output");
      if (out.rawOutput) {
        const auto path = rawOutputFilePath(config_.dataDir, ::getpid(), rawCount_++);
        std::filesystem::create_directories(path.parent_path());
        writeNpz(path, *out.rawOutput);
        out.stats.erase("raw_output_path");
        out.stats.set("raw_output_path", path.filename().string());  // the parent knows the folder
      }
      channel_->send(JsonObject{{"type", "done"}, {"stats", Json(std::move(out.stats))}});
    } catch (const Stopped&) {
      channel_->send(JsonObject{{"type", "stopped"}});
    } catch (const std::exception& e) {
      channel_->send(JsonObject{{"type", "error"}, {"message", describeError(e)}});
    }
  }

  void box(const JsonObject& m) {
    try {
      const Job job = Job::fromJson(Json(m));
      Backend& backend = backendFor(job.backend);
      const Target target = findJobTarget(backend, job.target);
      const Workload& workload = suite_.get(job.workload);
      const Variant& variant = findJobVariant(workload, job.variantId);
      if (!config_.boxMeasure) throw std::logic_error("no box measurement in this worker");
      // While the card waits for its window this thread keeps serving messages, so "go" reaches it.
      ArmFn arm = [this]() -> BoxWindow {
        channel_->send(JsonObject{{"type", "armed"}});
        for (;;) {
          const JsonObject next = channel_->take();
          const Json* type = next.find("type");
          const std::string t = type && type->isString() ? type->asString() : "";
          if (t == "go") return BoxWindow::fromJson(Json(next));
          if (t == "describe") describe(next);
        }
      };
      StopCheck stop = [this] { return stopRequested(); };
      JsonObject figures = config_.boxMeasure(backend, target, workload, variant, arm, stop);
      channel_->send(JsonObject{{"type", "done"}, {"stats", Json(std::move(figures))}});
    } catch (const Stopped&) {
      channel_->send(JsonObject{{"type", "stopped"}});
    } catch (const std::exception& e) {
      channel_->send(JsonObject{{"type", "error"}, {"message", describeError(e)}});
    }
  }

  void describe(const JsonObject& m) {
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
      if (cache_.count(name) != 0) continue;
      attachStopFlag(*b);
      cache_.emplace(name, std::move(b));
    }
  }

  std::shared_ptr<WorkerChannel> channel_;
  WorkerConfig config_;
  std::shared_ptr<NativeStopFlag> stopFlag_;
  Suite suite_;
  std::map<std::string, std::shared_ptr<Backend>> cache_;
  int64_t rawCount_ = 0;
};

}  // namespace

void measuringMain(std::shared_ptr<WorkerChannel> channel, WorkerConfig config, int32_t* stopFlag) {
  try {
    Measuring(channel, std::move(config), stopFlag).run();
  } catch (const std::exception& e) {
    channel->post({WorkerChannel::Event::Fatal, {}, std::string("measuring isolate failed: ") + e.what()});
    return;
  } catch (...) {
    channel->post({WorkerChannel::Event::Fatal, {}, "measuring isolate failed: unknown failure"});
    return;
  }
  channel->post({WorkerChannel::Event::Exited, {}, {}});
}

}  // namespace ks
