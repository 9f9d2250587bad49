// Finishing a run: the closing home state with its beats, and for a completed run the keeping
// sequence (keep, report, history, upload, open), with the headline and score lines it shows.
#include <algorithm>
#include <cmath>

#include "app/state/home_model.h"
#include "app/state/run_session.h"
#include "app/state/state_colors.h"
#include "app/state/stores.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/model/target.h"
#include "core/views/card_views.h"
#include "report/upload_state.h"

namespace ks::app {

namespace {

constexpr const char* kDot = "  \xC2\xB7  ";
// The timeout message in _uploadThenOpen spells out 20 s, so the two must change together.
constexpr int kUploadWaitMs = 20000;

}  // namespace

// Adds only the plus sign, since a negative number brings its own: 5.21 with one decimal gives
// "+5.2", and zero gives "+0.0".
std::string signedText(int decimals, double value) { return (value >= 0 ? "+" : "") + pyFixed(value, decimals); }

// Reduces a record to what the closing screen shows. With a numeric Kestrum score it returns the
// value and its label; without one it returns a partial headline holding only a reason.
Headline headline(const Json& record) {
  const Json scores = record.get("scores").isObject() ? record.get("scores") : Json::object();
  const Json s = scores.get("kestrum");
  if (s.isObject() && isNum(topsOf(s))) {
    std::optional<std::string> unitLabel;
    // The record's device table gives the more exact label, so it is tried first; the role label
    // covers records without devices or with an unknown target.
    if (hasDevices(record) && targetOf(s).isString()) {
      const UnitMap units = unitByTarget(record, true);
      if (const Unit* u = findUnit(units, targetOf(s).asString())) unitLabel = u->baseLabel;
    }
    if (!unitLabel) unitLabel = roleLabel(roleOf(s));
    std::string label = unitLabel.value_or("?") + " " + (precisionOf(s).isString() ? upper(precisionOf(s).asString()) : "");
    if (s.get("tier") == Json("large")) label += " \xC2\xB7 large batch";
    return {record.get("comparable") == Json(true), false,
            s.get("stable") == Json(false) ? std::optional<std::string>("unstable") : std::nullopt,
            topsOf(s).asDouble(), label};
  }
  // One target with a non-null peak block is enough to say that the peak test ran, which decides
  // between the two reasons.
  bool peaks = false;
  const Json targets = scores.get("targets");
  if (targets.isObject())
    for (const auto& [id, block] : targets.asObject())
      peaks = peaks || (block.isObject() && block.contains("peak") && !block.get("peak").isNull());
  return {false, true, std::string(peaks ? "no peak result with verified math" : "peak test did not run"), std::nullopt,
          std::nullopt};
}

// Offers the score line in several wordings, ending with the plain base line, so the result is
// never empty. A new best takes precedence over the change since the previous run, and the reason
// appears only when there is neither.
std::vector<std::string> settleCandidates(bool newBest, std::optional<double> delta, bool partial,
                                          const std::optional<std::string>& reason,
                                          const std::optional<std::string>& label, double tops) {
  const std::string t = pyFixed(tops, 1);
  std::string base = "Kestrum  " + t + " TOPS";
  if (partial) base += "  partial";
  if (label && !label->empty()) base += kDot + *label;
  std::vector<std::string> out;
  if (newBest) {
    // A new best can lack a delta, because the caller computes none when the previous score is not
    // above zero.
    if (delta) out.push_back(base + kDot + signedText(1, *delta) + "%" + kDot + "best");
    out.push_back(base + kDot + "new best");
    out.push_back("Kestrum " + t + " TOPS \xC2\xB7 best");
  } else if (delta) {
    out.push_back(base + kDot + signedText(1, *delta) + "% vs prev");
    out.push_back(base + kDot + signedText(1, *delta) + "%");
    // The short form drops the label and the partial mark and rounds the change: 5.21 becomes
    // "+5%".
    out.push_back("Kestrum " + t + " TOPS \xC2\xB7 " + signedText(0, *delta) + "%");
  } else if (reason) {
    out.push_back(base + kDot + *reason);
  }
  out.push_back(base);
  return out;
}

// Collects the box line of each view and a warning for each row that falls below 90 percent.
// Returns nothing when there is neither, so the caller can leave the note alone.
std::optional<std::string> boxNoteOf(const Json& record) {
  std::vector<std::string> parts;
  for (const CardsView& view : cardsViews(record)) {
    if (view.box) parts.push_back(boxLine(view.role, *view.box));
    for (const CardRow& row : view.rows) {
      // Takes the lower of the solo and box percentages that exist: solo 97 and box 84 warn with
      // 84, and a row with neither is skipped.
      std::optional<double> low;
      for (const auto& pct : {row.soloPct, row.boxPct})
        if (pct) low = low ? std::min(*low, *pct) : *pct;
      if (low && *low < 90) parts.push_back("! " + row.label + " at " + pyFixed(*low, 0) + " %");
    }
  }
  if (parts.empty()) return std::nullopt;
  return join(parts, kDot);
}

// Sets the closing screen for every way a run can end. A complete phase without a record gets the
// same screen as a run that ended early.
void RunSession::_finish(RunPhase phase, const std::optional<std::string>& note, const Json* record) {
  HomeModel& home = c_.notifier(homeProvider);
  // Read now because activeUnit is cleared at the end of this method, while the burst still needs
  // the unit's colour.
  const std::string kind = home.state().activeUnit ? home.state().kindOf(*home.state().activeUnit).value_or("") : "";
  if (phase != RunPhase::complete || !record) {
    const std::string text = phase == RunPhase::stopped ? "Stopped  \xC2\xB7  partial run discarded" : note.value_or("Run ended early");
    home.set({.model = std::string("Idle"), .processor = std::string("\xE2\x80\x94"), .progressText = text});
    home._beat(FlashBeat{"progress", kTextColor, kMutedColor, 0.9});
    home._beat(ProgressBeat{0});
    home.showLastRun();
  } else {
    const Headline h = headline(*record);
    home._beat(ProgressBeat{100});
    home.set({.model = std::string("Run complete"), .processor = std::string("\xE2\x80\x94"),
              .targetTitle = std::string("KESTRUM SCORE"), .lastTitle = std::string("LAST RUN"),
              .progressText = "Complete" + std::string(kDot) + _elapsed(),
              .titleScore = h.tops ? Settable<double>(*h.tops) : cleared<double>(), .titlePartial = h.partial});
    home._beat(FlashBeat{"progress", kAccentColor, kMutedColor, 1.0});
    home._beat(FlashBeat{"model", kAccentColor, kTextColor, 1.0});
    if (!h.tops) {
      home.set({.telemetry = std::vector<std::string>{"Kestrum  \xE2\x80\x94" + std::string(kDot) +
                                                      h.reason.value_or("no peak result")},
                .telemetryColor = Settable<ksui::Color>(kTextColor)});
    } else {
      std::optional<double> delta;
      bool newBest = false, newVersion = false;
      // Partial or non-comparable scores are not measured against history, so they show neither a
      // change nor a best.
      if (h.comparable && !h.partial) {
        std::vector<double> scores;
        // The history must not contain this run yet; _keep therefore calls _finish before saving,
        // and _persisted reloads afterwards. With earlier scores 10, 12 and 11, a new 12.1 is
        // +10.0% against the last one and a new best against 12.
        for (const Json& row : c_.read(historyProvider))
          if (row.get("comparable") == Json(true) && isNum(row.get("score"))) scores.push_back(row.get("score").asDouble());
        if (!scores.empty() && scores.back() > 0) delta = (*h.tops - scores.back()) / scores.back() * 100;
        // The comparison is strict, so equalling the best is not a new best, and a first run is
        // not one either.
        newBest = !scores.empty() && *h.tops > *std::max_element(scores.begin(), scores.end());
        // Looks for runs of another score version only when this history has no comparable score,
        // to explain why nothing is compared.
        newVersion = scores.empty() && hasOtherVersionRuns(c_.read(appEnvProvider).dataDir);
      }
      // The headline's own reason, such as "unstable", comes first, then non-comparability, then
      // the new score version.
      std::optional<std::string> reason = h.reason;
      if (!reason && !h.comparable) reason = "not comparable";
      else if (!reason && newVersion) reason = "new score version";
      home._beat(CountUpBeat{*h.tops, settleCandidates(newBest, delta, h.partial, reason, h.label, *h.tops),
                             pyFixed(*h.tops, 1) + " TOPS", newBest, h.partial});
    }
    home._beat(BurstBeat{unitColor(kind), 26, 1.0});
    if (auto box = boxNoteOf(*record)) home.set({.boxNote = Settable<std::string>(*box)});
  }
  home.set({.telemetryLoading = false, .activeUnit = cleared<std::string>()});
  // Comes last, so the home state is already settled when the phase changes and the controller
  // forgets the start time.
  c_.notifier(runControllerProvider).finish(phase);
}

// Runs the steps after a completed run in order: closing screen, record, report, history reload,
// upload, opening. Each step starts in the callback of the one before it.
void RunSession::_keep(const RunConfig& configuration, const Json& record, int serial) {
  RunController& rc = c_.notifier(runControllerProvider);
  // Must precede _finish, which moves the controller to complete; from then on a press would start
  // a new run while this one is still being saved.
  rc.busy = true;
  // Taken once, so the time shown does not grow while the record and report are written.
  const std::string elapsed = _elapsed();
  _finish(RunPhase::complete, std::nullopt, &record);
  const std::string done = configuration.diagnostics() ? "Diagnostics complete" : "Complete";
  c_.notifier(homeProvider).set({.progressText = done + kDot + elapsed + kDot + "Saving\xE2\x80\xA6"});
  // The callbacks hold the session weakly: a pending save does not keep it alive, and each
  // callback stops if it is gone.
  std::weak_ptr<RunSession> self = weak_from_this();
  std::shared_ptr<EngineHost> host = c_.read(engineHostProvider);
  host->keep(record, [self, host, record, done, elapsed, serial](KeepResult kept) {
    auto me = self.lock();
    if (!me) return;
    if (kept.failure) me->_logFailure(*kept.failure, "saving the run failed");
    // The report is written even if keeping the record failed, since it is rendered from the
    // record in memory.
    host->writeReport(record, std::nullopt, [self, record, done, elapsed, kept, serial](std::optional<std::string> report) {
      auto me = self.lock();
      if (!me) return;
      // Presses count again before the upload begins, so a new run may start while it is pending;
      // the serial tells the later steps whether that happened.
      me->c_.notifier(runControllerProvider).busy = false;
      std::string text = done + kDot + elapsed;
      // Only a record that was written counts as saved locally.
      if (kept.failure) text += kept.saved() ? "  \xC2\xB7  saved locally only  \xC2\xB7  see last_error.txt"
                                             : "  \xC2\xB7  not saved  \xC2\xB7  see last_error.txt";
      me->_persisted(report, text);
      me->_uploadThenOpen(record, report, serial);
    });
  });
}

// Without a report the stored path is cleared, so the screen does not keep pointing at an earlier
// run's file. The reload brings the new run into the history that the next comparison reads.
void RunSession::_persisted(const std::optional<std::string>& report, const std::string& text) {
  HomeModel& home = c_.notifier(homeProvider);
  home.set({.reportPath = report ? Settable<std::string>(*report) : cleared<std::string>(),
            .progressText = text + (report ? "" : "  \xC2\xB7  report unavailable")});
  c_.notifier(historyProvider).reload();
  home._beat(TrendRiseBeat{});
}

void RunSession::_uploadThenOpen(const Json& record, const std::optional<std::string>& report, int serial) {
  // The first of the upload's answer and the 20 s deadline decides; the other finds it settled.
  auto settled = std::make_shared<bool>(false);
  std::weak_ptr<RunSession> self = weak_from_this();
  // Opens the report only for the run still current, and only if the user's setting and the
  // environment both allow it. onUploadSettled is called even when nothing is opened.
  auto open = [self, serial](const std::optional<std::string>& path) {
    auto me = self.lock();
    if (!me) return;
    const bool sameRun = serial == me->serial_;
    if (path && sameRun && settingNotOff(me->c_.read(settingsProvider), "open_report") &&
        me->c_.read(appEnvProvider).autoOpenReport())
      me->c_.read(reportOpenerProvider)(*path);
    if (me->onUploadSettled) me->onUploadSettled();
  };
  // On timeout the report written before the upload is opened. An answer that comes later can
  // still update the upload note and report path in _uploaded, but opens nothing.
  afterMs(kUploadWaitMs, [self, settled, report, open] {
    if (*settled) return;
    *settled = true;
    if (auto me = self.lock()) me->_logFailure("timed out after 20 s", "the upload before opening the report");
    open(report);
  });
  _uploaded(record, serial, [settled, report, open](std::optional<std::string> written) {
    if (*settled) return;
    *settled = true;
    // Prefers the report rewritten with the upload state and falls back to the first one when none
    // was written.
    open(written ? written : report);
  });
}

// Flushes the whole queue, then looks up how this particular record fared. Every branch ends in
// done(), with a path only if a new report was written; the caller relies on that to settle before
// its deadline.
void RunSession::_uploaded(const Json& record, int serial, std::function<void(std::optional<std::string>)> done) {
  std::weak_ptr<RunSession> self = weak_from_this();
  c_.notifier(shareProvider).flushQueue([self, record, serial, done](int) {
    auto me = self.lock();
    if (!me || !record.get("id").isString()) return done(std::nullopt);
    const std::optional<report::UploadState> state =
        report::uploadStateOf(record.get("id").asString(), me->c_.read(appEnvProvider).dataDir);
    if (!state) return done(std::nullopt);
    const bool sameRun = serial == me->serial_;  // a later run's state is never written by this one
    if (sameRun) {
      const std::optional<std::string> code = state->verificationCode();
      me->c_.notifier(homeProvider).set({.uploadNote = state->status + (code ? kDot + *code : std::string())});
    }
    // Only a sent record gets a new report, as only then is there an upload result to add to it.
    if (state->status != "sent") return done(std::nullopt);
    me->c_.read(engineHostProvider)->writeReport(record, state, [self, serial, done](std::optional<std::string> path) {
      auto me = self.lock();
      // The serial is checked again because another run may have started while the report was
      // being written.
      if (me && path && serial == me->serial_) me->c_.notifier(homeProvider).set({.reportPath = Settable<std::string>(*path)});
      done(path);
    });
  });
}

}  // namespace ks::app
