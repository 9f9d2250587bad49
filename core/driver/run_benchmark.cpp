/*
 * Runs a whole benchmark on the calling thread: one Run object plans the steps, verifies the
 * files, prepares engines, measures in passes over the plan and builds the record. Control goes
 * from run() through pass() to attempt(), which books each result in journal_; finish() then
 * rebuilds the entries from that journal. Steps are addressed by their index in steps_ everywhere,
 * so the plan must keep its order and size once the journal exists. A stop only sets stopped_: the
 * loops end, and finish() still gives a record of what was measured.
 */
#include "core/driver/run_benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "core/attempt/attempt_rules.h"
#include "core/config/known_crash.h"
#include "core/driver/box_barrier.h"
#include "core/driver/step_attempts.h"
#include "core/driver/measure_step.h"
#include "core/measure/result_entry.h"
#include "core/model/planner.h"
#include "core/results/eligibility.h"
#include "core/results/identifiers.h"
#include "core/results/record.h"
#include "core/results/run_journal.h"
#include "core/results/run_timing.h"
#include "core/scoring/comparability.h"
#include "core/scoring/score_run.h"
#include "core/sharing/shared_scores.h"
#include "core/sharing/local_only.h"
#include "core/worker/close_guard.h"

namespace ks {

namespace {

// Everything one call of runBenchmark works with.
class Run {
 public:
  Run(const RunConfig& config, const RunContext& ctx, const EventFn& onEvent, const CancelledFn& cancelled)
      : config_(config), ctx_(ctx), emit_(onEvent), cancelled_(cancelled) {}

  Json run();

 private:
  // Seconds since clockStart_, which run() sets just before verification; earlier calls would not
  // give a run time.
  double now() const { return ctx_.clock->now() - clockStart_; }

  // Adds the running attempt's fraction to the finished units: with 3 of 8 done and half an
  // attempt, 3.5 / 8 = 0.4375. The cap keeps the figure from passing 1.
  void progress(double fraction) {
    emit_(ProgressEvent(std::min(1.0, (static_cast<double>(done_) + fraction) / static_cast<double>(total_))));
  }
  void progressEvent() { progress(0.0); }

  const std::vector<Json>& attemptsOf(int64_t j) { return journal_->attempts[j]; }

  // One-based numbers of the later attempts that failed. A failed first attempt goes into the
  // journal's errors instead and does not show up here.
  std::vector<int64_t> crashedNumbers(int64_t j) const {
    std::vector<int64_t> out;
    if (const auto* c = journal_->crashed.find(j))
      for (const CrashedAttempt& a : *c) out.push_back(a.attempt);
    return out;
  }

  // The one-based number of the last attempt that ran to its end, failed ones included; none
  // before the first. An attempt cut off by a stop does not count.
  std::optional<int64_t> tried(int64_t j) const {
    const int64_t* t = journal_->tried.find(j);
    return t ? std::optional<int64_t>(*t) : std::nullopt;
  }

  bool early(int64_t j) { return ks::early(steps_[j], tried(j), attemptsOf(j), crashedNumbers(j)); }

  std::optional<Json> combined(int64_t j) {
    const auto* c = journal_->crashed.find(j);
    return combineStep(steps_[j], attemptsOf(j), c ? static_cast<int64_t>(c->size()) : 0);
  }

  // Built afresh from the journal on each call, so it reflects the attempts booked so far. The
  // error of a failed first attempt goes to buildEntry, while later crashes are listed in the
  // entry itself.
  Json entryOf(int64_t j) {
    const std::string* error = journal_->errors.find(j);
    Json entry = buildEntry(steps_[j], combined(j), error ? std::optional<std::string>(*error) : std::nullopt,
                            std::nullopt);
    if (const auto* c = journal_->crashed.find(j); c && !c->empty()) {
      JsonArray list;
      for (const CrashedAttempt& a : *c) list.push_back(a.toJson());
      entry.set("crashed_attempts", std::move(list));
    }
    return entry;
  }

  // Asked both for the preparation list and in the first pass, so a step that will be skipped is
  // not compiled either.
  std::optional<std::string> crashReason(const Step& step) const {
    if (config_.includeKnownCrashes) return std::nullopt;
    return knownCrash(ctx_.system, step.backend->name(), step.target.role, step.variant, *step.workload);
  }

  // Waits out the attempt spacing of step j; false when a stop came first.
  bool spaced(int64_t j) {
    auto last = lastStart_.find(j);
    if (last == lastStart_.end()) return true;
    return waitSpaced(*ctx_.clock, last->second, ctx_.attemptSpacing, ctx_.sliceSeconds, cancelled_, &idle_);
  }

  void checkMissingFiles() const;
  Json verify();
  void prepare(const std::vector<int64_t>& list);
  void passes(int64_t passCount);
  void pass(int64_t i);
  void attempt(int64_t j, int64_t i);
  Json finish(CloseGuard& executor);
  void collectEntries();
  Json score();
  std::optional<Json> boxTotals(Json& scores);
  Json runtimes() const;
  Json buildRunRecord(const Json& scores, const std::optional<Json>& box);

  // These four are references, so the caller's objects must outlive the Run; runBenchmark ensures
  // that by keeping the Run on its own stack.
  const RunConfig& config_;
  const RunContext& ctx_;
  const EventFn& emit_;
  const CancelledFn& cancelled_;

  WallTime start_;
  Discovery discovery_;
  std::vector<Target> targets_;
  std::vector<Step> steps_;
  double clockStart_ = 0;
  RunTiming timing_;
  Json verification_;
  // Empty until run() has planned the steps; the methods that dereference it are called only after
  // that.
  std::optional<RunJournal> journal_;
  CpuReferences references_;
  std::map<int64_t, double> lastStart_;  // on the clock, per step
  double idle_ = 0;
  // Counts units of work: one per prepared variant and one per planned attempt. Attempts that are
  // dropped by a skip or by settling are added at once.
  int64_t done_ = 0;
  int64_t total_ = 1;
  bool stopped_ = false;
  JsonArray entries_;
};

// Collects paths in a set, so a file that two steps share counts once. The error_code overload of
// exists() does not throw: a path that cannot be queried counts as missing too.
void Run::checkMissingFiles() const {
  std::set<std::string> missing;
  for (const Step& s : steps_) {
    if (!s.variant.allowed) continue;
    for (const PackFile& f : s.workload->files(s.variant)) {
      std::error_code ec;
      if (!std::filesystem::exists(f.path, ec)) missing.insert(f.path.string());
    }
  }
  if (!missing.empty()) throw MissingComponents(static_cast<int64_t>(missing.size()));
}

Json Run::verify() {
  std::vector<PackUse> uses;
  // The uses point into steps_, which stays untouched while the job runs because this thread waits
  // for it.
  for (const Step& s : steps_) uses.emplace_back(s.workload.get(), &s.variant);
  auto job = [suite = ctx_.suite, uses, verifyFn = ctx_.verify] {
    return verifyFn ? verifyFn(suite, uses) : verifyFiles(suite, uses);
  };
  // The job runs on a thread of its own, but get() blocks here until it is done and rethrows what
  // it threw.
  return std::async(std::launch::async, std::move(job)).get();
}

// Compiles the listed steps once through the same measureStep call as a real attempt. A failure is
// only logged: the step keeps its place in the plan and is still tried in the first pass.
void Run::prepare(const std::vector<int64_t>& list) {
  emit_(LogEvent("preparing engines: compiling " + std::to_string(list.size()) + " variants once before pass 1"));
  const double stageStart = now();
  const MeasureConfig cfg = config_.measure.copyWith({.prepareOnly = true});
  for (int64_t j : list) {
    if (cancelled_()) {
      stopped_ = true;
      break;
    }
    const Step& step = steps_[j];
    Json shown = step.toJson();
    shown.set("label", "Preparing engines \u00b7 " + step.label());
    shown.set("phase", "prepare");
    emit_(StepEvent(j, std::move(shown)));
    StepOutcome out = measureStep(step, cfg, references_, *ctx_.executor, cancelled_,
                                  [this](double f) { progress(f); });
    if (out.stopped) {
      stopped_ = true;
      break;
    }
    if (out.error) emit_(LogEvent(step.label() + ": prepare failed (" + *out.error + ")"));
    ++done_;
    progressEvent();
  }
  // The loop is left by break and not by return, so the time is recorded after a stop as well.
  timing_.phases.set("prepare_s", now() - stageStart);
}

// Runs attempt i + 1 of step j, books it in the journal and sends the entry that fits the step's
// new state. The journal must be updated before early(), combined() and entryOf() are called,
// since all three read it.
void Run::attempt(int64_t j, int64_t i) {
  Step& step = steps_[j];
  // Taken before measuring, because spacing runs from start to start: after a 7 second attempt a
  // spacing of 10 leaves about 3 seconds to wait.
  lastStart_[j] = ctx_.clock->now();
  step.attempt = i + 1;
  emit_(StepEvent(j, step.toJson()));
  journal_->inFlight = std::make_pair(j, i + 1);
  const double began = now();
  StepOutcome out = measureStep(step, attemptConfig(config_, step, i), references_, *ctx_.executor, cancelled_,
                                [this](double f) { progress(f); });
  const double seconds = now() - began;
  journal_->inFlight.reset();
  // Returns before anything is booked, so a cut-off attempt appears in neither the timing nor the
  // entries.
  if (out.stopped) {
    stopped_ = true;
    return;
  }
  // Removed before the stats are copied into the journal, and from there into entries; the outputs
  // themselves travel in out.rawOutput.
  if (out.stats) out.stats->asObject().erase("_raw_output");
  timing_.attempt(step.target.id(), out.stats ? &*out.stats : nullptr, seconds);
  journal_->tried.set(j, i + 1);
  // Only the first CPU step of a workload supplies the reference, and only with its first attempt;
  // steps measured after it receive it through measureStep.
  if (i == 0 && out.stats && out.rawOutput && step.target.role == "cpu" &&
      !references_.contains(step.workload->id))
    references_[step.workload->id] = std::move(*out.rawOutput);

  const std::string why = out.error.value_or(kFailedToLoadOrRun);
  // A first attempt without stats ends the step, since pass() passes over steps that have no stats
  // after the first pass. A later one is noted as a crash and the step goes on.
  if (!out.stats) {
    if (i == 0)
      journal_->errors.set(j, why);
    else
      journal_->crashed[j].push_back({i + 1, why});
  } else {
    journal_->attempts[j].push_back(*out.stats);
  }

  ++done_;
  // With 5 repeats and a minimum of 3, settling after the third attempt adds the 2 dropped
  // attempts to the progress.
  const bool settledEarly = early(j);
  if (settledEarly) done_ += step.repeats - step.minRepeats;
  progressEvent();

  // The step is over in these three cases: last planned attempt, failed first attempt, or settled
  // early. Its entry then combines all attempts and is not marked provisional.
  if (i + 1 == step.repeats || (i == 0 && !out.stats) || settledEarly) {
    emit_(EntryEvent(entryOf(j)));
  } else if (!out.stats) {
    // a later attempt that failed shows only in the final entry
  } else if (i > 0) {
    // This provisional entry shows the latest attempt alone, so a peak test keeps exactly that
    // one.
    std::optional<int64_t> keep;
    if (step.workload->isPeak()) keep = 1;
    Json entry = buildEntry(step, combineAttempts({*out.stats}, keep), std::nullopt, std::nullopt);
    entry.set("provisional", true);
    entry.set("attempt", i + 1);
    entry.set("attempts_planned", step.repeats);
    emit_(EntryEvent(std::move(entry)));
  } else {
    Json entry = buildEntry(step, combined(j), std::nullopt, std::nullopt);
    // If attempt 1 is eligible under neither setting, repeating it cannot help. The step is
    // settled, and its remaining attempts count as done: with 5 repeats, 4 are added to the one
    // counted above.
    if (!eligible(entry, false, "any") && !eligible(entry, true, "any")) {
      journal_->settled.set(j, kCannotCountWhy);
      entry.set("single_attempt", kCannotCountWhy);
      done_ += step.repeats - 1;
      progressEvent();
    } else {
      entry.set("provisional", true);
    }
    emit_(EntryEvent(std::move(entry)));
  }
}

// Gives each step that still needs it one attempt, in plan order, so the attempts of one step are
// spread over the run.
void Run::pass(int64_t i) {
  journal_->pass = i;
  // Only now has every step had its turn at attempt 1, so the figures can be compared across
  // variants before any is repeated.
  if (i == 1) {
    auto named = settles(
        steps_, [this](int64_t j) { return &attemptsOf(j); },
        [this](int64_t j) { return journal_->settled.contains(j); });
    for (auto& [j, why] : named) {
      journal_->settled.set(j, why);
      // Attempt 1 was counted when it ran, so only the rest is added.
      done_ += steps_[j].repeats - 1;
      Json entry = buildEntry(steps_[j], combined(j), std::nullopt, std::nullopt);
      entry.set("single_attempt", why);
      emit_(EntryEvent(std::move(entry)));
    }
    progressEvent();
  }
  for (int64_t j = 0; j < static_cast<int64_t>(steps_.size()); ++j) {
    const Step& step = steps_[j];
    if (step.repeats <= i || journal_->skipped.contains(j) || journal_->settled.contains(j)) continue;
    // Leaves out steps that settled early, and in later passes those whose first attempt gave no
    // stats.
    if (early(j) || (i > 0 && attemptsOf(j).empty())) continue;
    if (cancelled_()) {
      stopped_ = true;
      return;
    }
    // Known crashes are sorted out in the first pass, where all their repeats count as done.
    // Waiting is needed only in later passes, as no step has an earlier start before that.
    if (i == 0) {
      if (std::optional<std::string> reason = crashReason(step)) {
        journal_->skipped.set(j, *reason);
        done_ += step.repeats;
        emit_(EntryEvent(buildEntry(step, std::nullopt, std::nullopt, *reason)));
        continue;
      }
    } else if (!spaced(j)) {
      stopped_ = true;
      return;
    }
    attempt(j, i);
    if (stopped_) return;
  }
}

Json Run::run() {
  start_ = wallNow();
  discovery_ = discover(config_, ctx_.backends);
  for (const auto& b : discovery_.available) b->setRun(uuid4());
  for (const std::string& note : discovery_.notes) emit_(LogEvent("skipped " + note));
  for (const BackendTarget& p : discovery_.pairs) targets_.push_back(p.target);
  steps_ = plan(config_, ctx_.suite, discovery_.pairs);
  // Comes before the plan event and before any measuring, so absent files end the run early.
  checkMissingFiles();

  JsonArray shown;
  for (const Step& s : steps_) shown.push_back(s.toJson());
  emit_(PlanEvent(Json(std::move(shown))));
  if (steps_.empty()) emit_(LogEvent(kNothingToRun));

  // Timings start here: verification is included, discovery and planning are not.
  clockStart_ = ctx_.clock->now();
  verification_ = verify();
  timing_.phases.set("verify_s", now());

  // There are as many passes as the largest repeat count; steps with fewer drop out inside pass().
  int64_t passCount = 1;
  for (const Step& s : steps_) passCount = std::max(passCount, s.repeats);
  std::vector<int64_t> prepList;
  for (int64_t j = 0; j < static_cast<int64_t>(steps_.size()); ++j)
    if (steps_[j].backend->compiles(steps_[j].target) && !crashReason(steps_[j])) prepList.push_back(j);
  // One unit per step and per preparation, then the further repeats: steps with 5, 5 and 1 repeats
  // and 2 preparations give 3 + 2 + 4 + 4 + 0 = 13. An empty plan uses 1 to avoid dividing by
  // zero.
  total_ = static_cast<int64_t>(steps_.size() + prepList.size());
  for (const Step& s : steps_) total_ += s.repeats - 1;
  if (total_ == 0) total_ = 1;

  std::vector<Json> keys;
  for (const Step& s : steps_) keys.push_back(s.key());
  journal_.emplace(config_.toJson(), std::move(keys),
                   static_cast<double>(start_.time_since_epoch().count()) / 1e6);
  for (int64_t j = 0; j < static_cast<int64_t>(steps_.size()); ++j) journal_->attempts[j];  // plan order

  // Created before the first executor call, so that an exception from preparing or measuring still
  // closes the executor.
  CloseGuard executor([this] { ctx_.executor->close(); });
  if (!prepList.empty()) prepare(prepList);
  for (int64_t i = 0; i < passCount && !stopped_; ++i) pass(i);
  return finish(executor);
}

// Entries, scores, box totals, the record: a failure after measuring must not take the measured entries
// with it, so it leaves as a RunFailure that holds them.
Json Run::finish(CloseGuard& executor) {
  // Copies entries_ at the moment of failure, so an error halfway through collecting carries the
  // entries built until then.
  auto failed = [&](const std::exception& e, const char* during) -> RunFailure {
    return RunFailure(std::string("the run failed while ") + during + ": " + e.what(), journal_->toJson(), entries_);
  };
  // Stays null after a stop, which makes boxTotals() return nothing and the record carry null
  // scores.
  Json scores;
  try {
    collectEntries();
    if (!stopped_) scores = score();
  } catch (const std::exception& e) {
    throw failed(e, "scoring it");
  }
  const std::optional<Json> box = boxTotals(scores);
  executor.close();
  Json record;
  try {
    record = buildRunRecord(scores, box);
  } catch (const std::exception& e) {
    throw failed(e, "building its record");
  }
  emit_(DoneEvent(record));
  return record;
}

// Appends in plan order, so it must run once only. A step that a stop kept from finishing any
// attempt gets no entry.
void Run::collectEntries() {
  for (int64_t j = 0; j < static_cast<int64_t>(steps_.size()); ++j) {
    if (const std::string* reason = journal_->skipped.find(j)) {
      entries_.push_back(buildEntry(steps_[j], std::nullopt, std::nullopt, *reason));
    } else if (!attemptsOf(j).empty() || journal_->errors.contains(j)) {
      Json entry = entryOf(j);
      if (const std::string* why = journal_->settled.find(j)) entry.set("single_attempt", *why);
      entries_.push_back(std::move(entry));
    }
  }
}

Json Run::score() {
  Json scores = scoreRun(entries_, ctx_.suite, targets_, ctx_.spec);
  // Outliers are only logged; the scores stay as they are.
  for (const std::string& t : screenedOutliers(scores))
    emit_(LogEvent(t + ": a variant screened after attempt 1 beat the counted median there"));
  return scores;
}

// Box totals of the shared targets; their scores go into scores["box"].
std::optional<Json> Run::boxTotals(Json& scores) {
  // No box totals without scores, so a stopped run has none, nor for quick or diagnostic runs or
  // with peak tests off.
  if (scores.isNull() || !config_.peak || config_.quick || config_.diagnostics()) return std::nullopt;
  std::vector<Target> shared;
  for (const Target& t : targets_)
    if (!localOnlyOf(t)) shared.push_back(t);
  std::optional<Json> box = boxStage(entries_, scores, shared, config_, ctx_, emit_, cancelled_);
  if (box) {
    Json byKey = Json::object();
    for (const auto& [key, group] : box->asObject()) byKey.set(key, group.at("score"));
    scores.set("box", std::move(byKey));
  }
  return box;
}

Json Run::runtimes() const {
  JsonObject out;
  for (const auto& b : discovery_.available) {
    // A backend that cannot report its versions gets an empty object instead of costing the run
    // its record.
    try {
      out.set(b->name(), Json(b->versions()));
    } catch (const std::exception&) {
      out.set(b->name(), Json::object());
    }
  }
  return Json(std::move(out));
}

Json Run::buildRunRecord(const Json& scores, const std::optional<Json>& box) {
  RecordParts parts;
  parts.config = config_.describe(ctx_.suite);
  parts.entries = entries_;
  parts.start = start_;
  parts.end = wallNow();
  parts.machineId = ctx_.machineId;
  parts.runtimes = runtimes();
  // buildRecord gets an empty object in place of null; the null is put back into the finished
  // record below.
  parts.scores = scores.isNull() ? Json::object() : scores;
  parts.stopped = stopped_;
  parts.suiteName = ctx_.suite.name;
  parts.suiteVersion = ctx_.suite.version;
  parts.system = ctx_.system;
  for (const Target& t : targets_) parts.targets.push_back(recordTarget(t));
  Json record = buildRecord(parts);
  if (scores.isNull()) record.set("scores", nullptr);
  if (box) {
    Json groups = Json::object();
    // The group's score is left out here because boxTotals() already placed it in scores.
    for (const auto& [key, group] : box->asObject())
      groups.set(key, Json::object({{"cards", group.at("cards")}, {"attempts", group.at("attempts")}}));
    record.set("box", std::move(groups));
  }
  if (idle_ > 0) timing_.phases.set("idle_s", idle_);
  record.set("timing", timing_.toJson(now()));
  record.set("verification", verification_);
  record.set("pack_verified", verification_.get("verified"));
  // Gets the record with timing and verification already set; the fields added below are not in it
  // yet.
  Comparability verdict = comparability(record, config_, ctx_.suite);
  record.set("comparable", verdict.comparable);
  record.set("not_comparable_because", JsonArray(verdict.reasons.begin(), verdict.reasons.end()));
  if (!scores.isNull()) addSharedScores(record, scores, entries_, targets_, config_, ctx_.suite, ctx_.spec);
  return record;
}

}  // namespace

Json runBenchmark(const RunConfig& config, const RunContext& ctx, const EventFn& onEvent, const CancelledFn& cancelled) {
  Run run(config, ctx, onEvent, cancelled);
  return run.run();
}

}  // namespace ks
