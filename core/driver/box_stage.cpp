/*
 * Measures each group of cards at the same time and scores the result. boxStage gets its groups
 * from boxCards; measureGroup gives every card its own executor and runs the attempts one after
 * another; runCards starts one thread per card and waits for all of them. The card jobs meet at a
 * barrier, so they share one window. What a card produced travels back through its CardRun slot,
 * which is read after the threads are joined.
 */
#include "core/driver/box_stage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include "core/driver/box_barrier.h"
#include "core/driver/box_cards.h"
#include "core/driver/box_score.h"
#include "core/json/py_text.h"
#include "core/views/card_views.h"
#include "core/worker/close_guard.h"

namespace ks {

namespace {

// What one card's task left behind.
struct CardRun {
  // Set when the card's job asks for the window; it decides whether the barrier still needs an
  // arrival on the card's behalf when the job ends.
  bool armed = false;
  bool finished = false;
  std::optional<Json> figures;
  // An exception leaving a thread would end the process, so it is kept here and rethrown on the
  // calling thread by attemptFigures.
  std::exception_ptr failure;
};

// Runs one attempt of a group: one thread per card, all at once. The caller's stop query is asked on
// this thread only; the cards see its answer through a flag.
std::vector<CardRun> runCards(const std::vector<BoxCard>& cards, const std::vector<Target>& targets,
                              const RunConfig& config, const std::vector<std::shared_ptr<BoxExecutor>>& executors,
                              BoxBarrier& barrier, const CancelledFn& cancelled) {
  // Sized before the first thread starts and not resized after, so each thread can hold a
  // reference to its own slot.
  std::vector<CardRun> runs(cards.size());
  std::atomic<bool> stop{cancelled()};
  std::mutex mutex;
  std::condition_variable ended;
  size_t left = cards.size();
  std::vector<std::thread> threads;
  threads.reserve(cards.size());
  for (size_t k = 0; k < cards.size(); ++k) {
    Job job;
    auto t = std::find_if(targets.begin(), targets.end(), [&](const Target& x) { return x.id() == cards[k].target; });
    job.backend = t != targets.end() ? t->backend : cards[k].target.substr(0, cards[k].target.find(':'));
    job.target = cards[k].target;
    job.workload = cards[k].workload;
    job.variantId = cards[k].variantId;
    job.cfg = config.measure;
    // k and job belong to one loop pass and are captured by value; the rest is shared by reference
    // and lives until the threads are joined.
    threads.emplace_back([&, k, job = std::move(job)] {
      CardRun& run = runs[k];
      try {
        AttemptResult result = executors[k]->runBox(
            job,
            [&] {
              {
                // Released before arm(), which may block until the last card arrives. Holding it
                // there would keep the other cards from arming or finishing, and the barrier would
                // never fill.
                std::lock_guard lock(mutex);
                run.armed = true;
              }
              return barrier.arm();
            },
            [&] { return stop.load(); });
        if (auto* done = std::get_if<AttemptDone>(&result); done && done->stats) run.figures = Json(*done->stats);
      } catch (...) {
        run.failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      // With three cards, two waiting in arm() and one that failed while loading, this is the
      // third arrival that releases the two.
      if (!run.armed) barrier.arrive();  // so that the other cards are not held
      run.finished = true;
      --left;
      ended.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    while (left > 0) {
      // Wakes when a card ends or after about 50 ms, so a stop is noticed even while no card ends.
      ended.wait_for(lock, std::chrono::milliseconds(50));
      // The query is caller code and runs without the lock, so a slow one cannot hold up a card
      // that is arming or ending.
      lock.unlock();
      if (!stop.load() && cancelled()) stop = true;
      lock.lock();
    }
  }
  for (std::thread& t : threads) t.join();
  return runs;
}

BoxTargetMaps targetMaps(const std::vector<Target>& targets) {
  BoxTargetMaps maps;
  for (const Target& t : targets) {
    maps.unit[t.id()] = t.unit();
    maps.model[t.id()] = t.device.model;
    // A target for which boxPool gives none is left out by boxCards.
    maps.pool[t.id()] = boxPool(t.role, t.device);
  }
  return maps;
}

// Whether the next attempt may start: not stopped, and spaced from the previous one.
bool attemptDue(Clock& clock, const BoxSettings& box, const std::optional<double>& previous,
                const CancelledFn& cancelled) {
  if (cancelled()) return false;
  // The first attempt starts at once. Later ones wait, and the query is asked again afterwards
  // because a stop may come during the wait.
  return !previous || (waitSpaced(clock, *previous, box.spacingSeconds, box.sliceSeconds, cancelled) && !cancelled());
}

// The step that opens attempt m of a group.
StepEvent attemptStep(const std::vector<BoxCard>& cards, int64_t m, int64_t repeats) {
  // Needs at least one card, which holds because boxCards gives groups of two or more.
  const BoxCard& first = cards.front();
  const std::string roleLabel = roleLabelOf(first.role);
  const std::string model = first.model.empty() ? roleLabel : first.model;
  const std::string count = std::to_string(cards.size());
  const std::string attempt = std::to_string(m) + "/" + std::to_string(repeats);
  return StepEvent(-1, Json::object({{"kind", "box"},
                                     {"phase", "box"},
                                     {"role", first.role},
                                     {"workload_name", "Box total"},
                                     {"target_name", count + " \u00d7 " + model},
                                     {"unit", first.unit},
                                     {"attempt", m},
                                     {"repeats", repeats},
                                     {"label", "Box total \u00b7 " + count + " " + roleLabel +
                                                   "s at once \u00b7 attempt " + attempt}}));
}

// The figures of one attempt, card by card; a card's failure passes on.
BoxAttempt attemptFigures(std::vector<CardRun>& runs) {
  // Failures are looked for before any figures are moved; with several, the first in card order is
  // thrown.
  for (CardRun& r : runs)
    if (r.failure) std::rethrow_exception(r.failure);
  BoxAttempt figures;
  for (CardRun& r : runs) figures.push_back(std::move(r.figures));
  return figures;
}

// The log line of one attempt: the cards' summed TOPS, or that a card failed.
std::string attemptLine(const std::string& roleLabel, int64_t m, const BoxAttempt& figures) {
  bool all = true;
  double total = 0.0;
  for (const std::optional<Json>& f : figures) {
    // A missing card turns the whole line into "a card failed", while figures without a numeric
    // "tops" just add nothing to the total.
    all = all && f.has_value();
    if (f) {
      const Json* tops = f->find("tops");
      if (tops && tops->isNumber()) total += tops->asDouble();
    }
  }
  return "box total " + roleLabel + " attempt " + std::to_string(m) + ": " +
         (all ? pyFixed(total, 1) + " TOPS" : std::string("a card failed"));
}

// The spaced attempts of one group, each card in an executor of its own; the executors made for the
// group are closed after it, on every path.
std::vector<BoxAttempt> measureGroup(const std::vector<BoxCard>& cards, const std::vector<Target>& targets,
                                     const RunConfig& config, const RunContext& ctx, const EventFn& onEvent,
                                     const CancelledFn& cancelled) {
  const BoxSettings& box = ctx.box;
  Clock& clock = *ctx.clock;
  const std::string roleLabel = roleLabelOf(cards.front().role);
  const int64_t n = static_cast<int64_t>(cards.size());
  // The run's own executor serves the first card, so n - 1 new ones are made. It is not closed
  // here, hence the loop from 1.
  std::vector<std::shared_ptr<BoxExecutor>> executors = {ctx.executor};
  // Set up before the factory is called, so that if making the third executor throws, the second
  // is still closed.
  CloseGuard closeMade([&] {
    for (size_t k = 1; k < executors.size(); ++k) executors[k]->close();
  });
  for (int64_t k = 1; k < n; ++k) executors.push_back(ctx.executorFactory());
  std::vector<BoxAttempt> attempts;
  std::optional<double> previous;
  for (int64_t m = 1; m <= box.attempts && attemptDue(clock, box, previous, cancelled); ++m) {
    // Taken as the attempt starts, so the spacing counts from start to start.
    previous = clock.now();
    onEvent(attemptStep(cards, m, box.attempts));
    // A barrier fixes its window only once, so each attempt needs a new one.
    BoxBarrier barrier(n, box.windowSeconds, [&clock] { return clock.wallUs(); });
    std::vector<CardRun> runs = runCards(cards, targets, config, executors, barrier, cancelled);
    // A card's failure leaves the function here: the attempt gets no log line and the earlier
    // attempts of the group are dropped with it.
    attempts.push_back(attemptFigures(runs));
    onEvent(LogEvent(attemptLine(roleLabel, m, attempts.back())));
  }
  closeMade.close();
  return attempts;
}

// A measured group's block: its cards, each attempt's figures (null for a card that gave none) and its score.
Json groupBlock(const std::vector<BoxCard>& cards, const std::vector<BoxAttempt>& attempts) {
  JsonArray cardJson, attemptJson;
  for (const BoxCard& c : cards) cardJson.push_back(c.toJson());
  for (const BoxAttempt& a : attempts) {
    JsonArray items;
    for (const std::optional<Json>& f : a) items.push_back(f ? *f : Json(nullptr));
    attemptJson.push_back(std::move(items));
  }
  return Json::object({{"cards", std::move(cardJson)},
                       {"attempts", std::move(attemptJson)},
                       {"score", scoreBox(cards, attempts)}});
}

}  // namespace

std::optional<Json> boxStage(const JsonArray& entries, const Json& scores, const std::vector<Target>& targets,
                             const RunConfig& config, const RunContext& ctx, const EventFn& onEvent,
                             const CancelledFn& cancelled) {
  const BoxGroups groups = boxCards(entries, scores, targetMaps(targets));
  if (groups.empty()) return std::nullopt;
  // Checked after the groups, so the skip is logged only when there was something to measure.
  if (!ctx.executorFactory) {
    onEvent(LogEvent(kBoxSkippedNoFactory));
    return std::nullopt;
  }
  JsonObject results;
  for (const auto& [key, cards] : groups) {
    const std::vector<BoxAttempt> attempts = measureGroup(cards, targets, config, ctx, onEvent, cancelled);
    // A group stopped before its first attempt leaves no key, and if no group has one the stage
    // returns none.
    if (!attempts.empty()) results.set(key, groupBlock(cards, attempts));
  }
  if (results.empty()) return std::nullopt;
  return Json(std::move(results));
}

}  // namespace ks
