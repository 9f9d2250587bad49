/*
 * Turns engine events into text lines for people or JSON objects for scripts. Each factory returns
 * a callback that tests the event's dynamic type and keeps its state behind a shared_ptr, because
 * a std::function can be copied and the copies have to go on counting together. The text callback
 * takes the total for "[n/total]" from the plan event, so that event has to come before the steps.
 * Results pass through entryLines, which asks agreement for the fidelity phrase. Streams, Io and
 * status line are only borrowed and must outlive the callbacks.
 */
#include "cli/console/console_events.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <ostream>

#include "cli/console/event_json.h"
#include "cli/console/number_cells.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"

namespace ks {

namespace {

// Indent that sets result lines beneath their step line.
const std::string kEight(8, ' ');

// Lets callers use get() without testing the type first: whatever is not an object becomes an
// empty one.
Json objectOr(const Json& v) { return v.isObject() ? v : Json::object(); }

// A text or a null counts as 0 here, unlike fmt, which shows a dash for them.
double num(const Json& v) { return v.isNumber() ? v.asDouble() : (v.isBool() ? (v.asBool() ? 1.0 : 0.0) : 0.0); }

}  // namespace

// The first measure found wins: the eval figures in the order below, then the fidelity_task pair,
// then fidelity_cos. fidelity_db is the last resort, and without a number there the phrase reads
// "fidelity — dB".
std::string agreement(const Json& stats) {
  const Json eval = objectOr(stats.get("eval"));
  if (eval.contains("mean_kl")) {
    return "KL " + fmt(eval.get("mean_kl"), 4) + " · " + pyStr(eval.get("flips", 0)) + "/" +
           pyStr(eval.get("n_decisive", 0)) + " flips";
  }
  if (eval.contains("miou")) return "mIoU " + fmt(eval.get("miou"), 3);
  if (eval.contains("token_cosine")) return "token cos " + fmt(eval.get("token_cosine"), 4);
  if (eval.contains("mean_cosine")) return "cos " + fmt(eval.get("mean_cosine"), 4);
  const Json task = stats.get("fidelity_task");
  // A pair of measure name and value. "argmax_agree" holds a fraction, so 0.987 prints as "98.7%
  // match"; under another name the value prints as a token cosine.
  if (task.isArray() && task.size() == 2) {
    const Json& v = task[1];
    if (task[0].isString() && task[0].asString() == "argmax_agree")
      return pyFixed(num(v) * 100.0, 1) + "% match";
    return "token cos " + fmt(v, 4);
  }
  const Json cos = stats.get("fidelity_cos");
  if (!cos.isNumber()) return "fidelity " + fmt(stats.get("fidelity_db"), 0) + " dB";
  return "cos " + fmt(cos, 4);
}

// Non-empty stats give one result line, followed by a line for each crashed attempt. Without stats
// the single line is the entry's error, or "failed" when it has none.
std::vector<std::string> entryLines(const Json& entry) {
  std::vector<std::string> lines;
  const Json stats = entry.get("stats");
  if (stats.isObject() && !stats.asObject().empty()) {
    std::string line = kEight + fmt(stats.get("ips"), 1) + " inf/s  " + fmt(stats.get("median_ms"), 2) + " ms  " +
                       fmt(topsOf(stats), 2) + " TOPS";
    // The accelerator share is left out for the cpu role and wherever it is not a number.
    const Json placement = stats.get("placement");
    const Json role = roleOf(entry);
    if (placement.isObject() && placement.get("accel_pct").isNumber() &&
        !(role.isString() && role.asString() == "cpu")) {
      line += "  " + pyFixed(placement.get("accel_pct").asDouble(), 0) + "% on " + upper(textOf(role));
    }
    // Three outcomes: a gate that is not a boolean means there is no verdict, which must not read
    // as a failure.
    const Json gate = gatePassOf(stats);
    std::string word = gate.isBool() ? (gate.asBool() ? "ok" : "FAIL") : "unverified";
    line += "  " + agreement(stats) + " (" + word + ")";
    // At most one suffix is added. A true "provisional" wins, then any single_attempt text, and
    // the median note appears only without both and from two attempts up, so three attempts give
    // "[median of 3]".
    const Json provisional = entry.get("provisional");
    const Json single = entry.get("single_attempt");
    if (provisional.isBool() && provisional.asBool()) {
      const Json a = entry.get("attempt");
      // A provisional entry that does not tell its attempt is taken as the first.
      line += "  [attempt " + pyStr(a.isNull() ? Json(1) : a);
      const Json planned = entry.get("attempts_planned");
      if (!planned.isNull()) line += " of " + pyStr(planned);
      line += ", provisional]";
    } else if (single.isNull()) {
      const Json attempts = stats.get("attempts");
      if (attempts.isArray() && attempts.size() >= 2) line += "  [median of " + std::to_string(attempts.size()) + "]";
    } else if (pyStr(single).find("cannot count") != std::string::npos) {
      // Chosen by the words "cannot count" inside single_attempt, so rewording that text where it
      // is written would move such entries to the branch below.
      line += "  [can't count: not repeated]";
    } else {
      line += "  [not repeated: attempt 1 under the best variant]";
    }
    lines.push_back(line);
    const Json crashed = entry.get("crashed_attempts");
    if (crashed.isArray()) {
      for (const auto& c : crashed.asArray()) {
        if (!c.isObject()) continue;
        lines.push_back(kEight + "attempt " + pyStr(c.get("attempt")) + " crashed: " + pyStr(c.get("why")));
      }
    }
  } else {
    const Json error = entry.get("error");
    lines.push_back(kEight + (error.isNull() ? std::string("failed") : pyStr(error)));
  }
  return lines;
}

namespace {

// What the callback carries from event to event. Both pointers are borrowed, and a null status
// means plain output.
struct ConsoleState {
  Io* io;
  bool quiet;
  StatusLine* status;
  // Set by the plan event and read by the steps.
  int64_t total = 0;

  // With a live status line the text has to go through it; a direct write would land at the end of
  // the live text instead of replacing it.
  void out(const std::string& text) {
    if (status)
      status->line(text);
    else
      io->out << text << "\n" << std::flush;
  }
  void redraw() {
    if (status) status->draw();
  }
};

}  // namespace

// Quiet mode drops the plan, step and result lines, but the status line still moves and notes are
// still printed.
EventCallback consoleEvents(Io& io, bool quiet, StatusLine* status) {
  auto state = std::make_shared<ConsoleState>(ConsoleState{&io, quiet, status});
  return [state](const EngineEvent& event) {
    ConsoleState& s = *state;
    if (auto* plan = dynamic_cast<const PlanEvent*>(&event)) {
      s.total = plan->steps.isArray() ? static_cast<int64_t>(plan->steps.size()) : 0;
      if (!s.quiet) s.out("Planned " + std::to_string(s.total) + " measurements.");
      s.redraw();
    } else if (auto* step = dynamic_cast<const StepEvent*>(&event)) {
      const Json& m = step->step;
      const Json rep = m.get("repeats");
      int64_t repeats = rep.isInt() ? rep.asInt() : 1;
      const Json phase = m.get("phase");
      const std::string phaseText = phase.isString() ? phase.asString() : "";
      // The attempt is shown only when a step is repeated, and not while preparing: attempt 2 with
      // repeats 3 reads "attempt 2/3".
      const bool attemptPart = repeats >= 2 && phaseText != "prepare";
      const std::string attempt = "attempt " + pyStr(m.get("attempt")) + "/" + std::to_string(repeats);
      if (s.status) {
        s.status->stepText = textOf(m.get("workload_name")) + " · " + textOf(m.get("target_name"));
        s.status->attemptText = attemptPart ? attempt : "";
      }
      if (!s.quiet) {
        // A box step shows "[box]" in place of its position in the plan.
        if (phaseText == "box") {
          s.out("[box] " + textOf(m.get("label")) + " …");
        } else {
          // The index counts from 0: index 4 of 12 prints as "[  5/12]".
          std::string line = "[" + rjust(Json(step->index + 1), 3) + "/" + std::to_string(s.total) + "] " +
                             textOf(m.get("label"));
          if (attemptPart) line += " · " + attempt;
          s.out(line + " …");
        }
      }
      s.redraw();
    } else if (auto* progress = dynamic_cast<const ProgressEvent*>(&event)) {
      // Redraws only for a move of about half a percent point or more. The comparison is with the
      // last accepted fraction, so small steps add up instead of getting lost, and a fall back to
      // 0 is drawn too.
      if (s.status && std::isfinite(progress->fraction) &&
          std::fabs(progress->fraction - s.status->fraction) >= 0.005) {
        s.status->fraction = progress->fraction;
        s.status->draw();
      }
    } else if (auto* entry = dynamic_cast<const EntryEvent*>(&event)) {
      if (!s.quiet)
        for (const auto& line : entryLines(entry->entry)) s.out(line);
    } else if (auto* log = dynamic_cast<const LogEvent*>(&event)) {
      // Standard error may share the terminal with the live line, so that line is erased first and
      // drawn again after the note.
      if (s.status) s.status->clear();
      s.io->err << "  note: " << log->message << "\n" << std::flush;
      s.redraw();
    } else if (dynamic_cast<const DoneEvent*>(&event)) {
      // Leaves an empty row for whatever is printed after the run.
      if (s.status) s.status->clear();
    }
  };
}

EventCallback jsonEvents(std::ostream& out) {
  // Starts at -1 so that the first 0 percent is reported.
  auto lastPercent = std::make_shared<int64_t>(-1);
  return [&out, lastPercent](const EngineEvent& event) {
    // Flushed at each event, so a script reading from a pipe sees it at once.
    auto emit = [&out](const JsonObject& map) { out << eventJson(Json(map)) << "\n" << std::flush; };
    if (auto* plan = dynamic_cast<const PlanEvent*>(&event)) {
      emit({{"event", "plan"}, {"steps", static_cast<int64_t>(plan->steps.isArray() ? plan->steps.size() : 0)}});
    } else if (auto* step = dynamic_cast<const StepEvent*>(&event)) {
      const Json& m = step->step;
      emit({{"event", "step"},
            {"index", step->index},
            {"label", m.get("label")},
            {"phase", m.get("phase")},
            {"attempt", m.get("attempt")},
            {"repeats", m.get("repeats")}});
    } else if (auto* progress = dynamic_cast<const ProgressEvent*>(&event)) {
      // Converting a NaN or an infinity to an integer is undefined, so such progress is dropped
      // before the cast.
      if (!std::isfinite(progress->fraction)) return;
      // Rounded down: 0.429 gives 42, and further events are held back until the whole percent
      // differs. A lower percent is sent as well, since only equality is tested.
      int64_t percent = static_cast<int64_t>(std::floor(progress->fraction * 100.0));
      if (percent == *lastPercent) return;
      *lastPercent = percent;
      emit({{"event", "progress"}, {"percent", percent}});
    } else if (auto* entry = dynamic_cast<const EntryEvent*>(&event)) {
      const Json& e = entry->entry;
      const Json stats = objectOr(e.get("stats"));
      const Json prov = e.get("provisional");
      JsonObject map{{"event", "entry"},
                     {"workload", workloadOf(e)},
                     {"target", targetOf(e)},
                     {"variant_id", variantIdOf(e)},
                     {"tops", topsOf(stats)},
                     {"ips", stats.get("ips")},
                     {"gate_pass", gatePassOf(stats)},
                     {"provisional", prov.isBool() && prov.asBool()}};
      // "error" is the one optional key; the others are set for every entry, even a failed one.
      if (!e.get("error").isNull()) map.set("error", e.get("error"));
      emit(map);
    } else if (auto* log = dynamic_cast<const LogEvent*>(&event)) {
      emit({{"event", "log"}, {"message", log->message}});
    } else if (dynamic_cast<const DoneEvent*>(&event)) {
      emit({{"event", "done"}});
    }
  };
}

}  // namespace ks
