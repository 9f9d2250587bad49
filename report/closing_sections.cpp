// The last sections: NPU diagnostics, run time, and system with the methodology.
#include <algorithm>
#include <array>
#include <optional>

#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/scoring/entry_fields.h"
#include "core/views/run_time_view.h"
#include "report/html_parts.h"
#include "report/sections.h"

namespace ks::report {

namespace {

// One diagnostic column: the key looked up in an entry's stats, and how its number is shown.
// format is a plain function pointer, so the lambdas in the table cannot capture anything. probe
// marks the figures whose presence makes probesElsewhere drop its note.
struct Figure {
  const char* key;
  const char* header;
  std::string (*format)(double);
  const char* description;
  bool probe;
};

// The result already holds an HTML entity, so it must go into the page without further escaping.
std::string times(double v, int n) { return pyFixed(v, n) + "&times;"; }

// Table order is also the order of the columns and the legend. The array is built on the first
// call and lives until the program ends, so _diagnostics can keep pointers to its elements. The
// size must match the rows: a larger one would leave trailing figures with a null key, header and
// format.
const std::array<Figure, 16>& diagFigures() {
  static const std::array<Figure, 16> table{{
      {"repeat_cv", "Repeat CV", [](double v) { return pyPercent(v, 1); },
       "robust spread of the fresh-load attempts (stable: \xE2\x89\xA4 5%)", false},
      {"repeat_spread", "Repeat spread", [](double v) { return pyPercent(v, 0); }, "fastest vs slowest fresh-load attempt", false},
      {"burst_ms", "Burst", [](double v) { return pyFixed(v, 2) + " ms"; }, "median latency over the first 400 ms", false},
      {"drift", "Drift", [](double v) { return times(v, 2); }, "slowest 250 ms window vs the attempt median", false},
      {"sustain_pct", "Sustained", [](double v) { return pyFixed(v, 0) + "%"; }, "last-third pace vs first third", false},
      {"parallel_x", "2-stream", [](double v) { return times(v, 2); }, "throughput with 2 concurrent requests", true},
      {"parallel4_x", "4-stream", [](double v) { return times(v, 2); }, "throughput with 4 concurrent requests", true},
      {"dispatch_ms", "Dispatch", [](double v) { return pyFixed(v, 2) + " ms"; }, "per-call overhead reclaimed by batching", true},
      {"wake_x", "Wake tax", [](double v) { return times(v, 1); }, "first inference after 0.75 s idle vs steady", true},
      {"gate_s", "Gates after", [](double v) { return pyG(v) + " s"; }, "shortest idle gap that triggers the wake tax", true},
      {"contention_x", "Under GPU load", [](double v) { return pyPercent(v, 0); }, "NPU throughput kept while the GPU is busy", true},
      {"hetero_x", "NPU+GPU", [](double v) { return times(v, 2); }, "system throughput co-scheduling both engines", true},
      {"auto_x", "Auto sched.", [](double v) { return times(v, 2); }, "runtime's own placement vs forced NPU", true},
      {"cache_x", "Cache", [](double v) { return times(v, 0); }, "first load vs cached reload", true},
      {"w8_x", "W8", [](double v) { return times(v, 2); }, "int8 weights vs fp16 (same graph)", false},
      {"w4_x", "W4", [](double v) { return times(v, 2); }, "4-bit palettized weights vs fp16", true},
  }};
  return table;
}

// The note appears when config's probes is "none", the mode is not "diagnostics" and no shown
// column is a probe figure. One probe column is enough to drop it, while columns such as burst_ms
// or w8_x do not count.
std::string probesElsewhere(const Json& record, const std::vector<const Figure*>& shown) {
  const Json& config = _m(at(record, "config"));
  if (!(at(config, "probes") == Json("none")) || at(config, "mode") == Json("diagnostics")) return "";
  for (const Figure* f : shown)
    if (f->probe) return "";
  return "<p class='faint small'>Probes are not part of the scored run. The diagnostics (concurrency, batching, wake "
         "from idle) are a run of their own: <b>Run Diagnostics</b> in the app, or "
         "<code>kestrum-cli diagnose</code>.</p>";
}

// Keys of the record's system object with their row labels, in display order. Apart from npu,
// which systemRows handles itself, a system key not listed here is not shown.
const std::array<std::pair<const char*, const char*>, 12> kSystemRows{{
    {"cpu", "Chip"}, {"device_model", "Model"}, {"os", "OS"}, {"os_version", "OS version"}, {"os_build", "Build"},
    {"arch", "Arch"}, {"ram_gb", "Memory (GB)"}, {"on_ac_power", "On AC power"}, {"power_mode", "Power mode"},
    {"soc", "SoC"}, {"form_factor", "Form factor"}, {"thermal_state", "Thermal state"},
}};

std::string kvRow(const Json& label, const Json& value) { return "<tr><th>" + _e(label) + "</th><td>" + _e(value) + "</td></tr>"; }

std::string systemRows(const Json& record) {
  const Json& system = _m(at(record, "system"));
  std::string rows;
  // Tests for null and not for truth, so an on_ac_power of false still gets its row.
  for (const auto& [key, label] : kSystemRows)
    if (!at(system, key).isNull()) rows += kvRow(Json(label), at(system, key));
  for (const Json& item : _l(at(system, "npu")).asArray()) {
    const Json& npu = _m(item);
    std::string value = pyStr(at(npu, "name")) + " ";
    if (truthyKey(npu, "driver_version")) value += "driver " + pyStr(at(npu, "driver_version"));
    rows += kvRow(Json("NPU"), Json(value));
  }
  // Searched in this order, and the first truthy key ends the search: a runtime with both
  // onnxruntime and coreml shows its onnxruntime version.
  static const char* const versionKeys[] = {"onnxruntime", "coremltools", "mlx", "litert", "coreml", "cublaslt"};
  for (const auto& [name, value] : _m(at(record, "runtimes")).asObject()) {
    const Json& rt = _m(value);
    Json version("");
    for (const char* k : versionKeys) {
      if (truthyKey(rt, k)) {
        version = at(rt, k);
        break;
      }
    }
    rows += kvRow(Json("Runtime: " + name), version);
    for (const Json& device : _l(at(rt, "ep_devices")).asArray()) rows += kvRow(Json("EP device"), device);
  }
  return rows;
}

}  // namespace

// Works in three passes: collect the NPU entries that have stats and are not the peak test, find
// the figures that at least one of them carries, then write one row per entry and one column per
// figure. It returns an empty string when either list is empty, and the probes note is then left
// out too, since it is part of this section.
std::string _diagnostics(const Json& record) {
  std::vector<const Json*> npu;
  for (const Json& item : _l(at(record, "entries")).asArray())
    if (roleOf(item) == Json("npu") && truthyKey(item, "stats") && !(at(item, "kind") == Json("peak"))) npu.push_back(&item);
  std::vector<const Figure*> shown;
  // A number in a single entry is enough to give a figure its column; the break keeps a second
  // entry from adding it again.
  for (const Figure& f : diagFigures())
    for (const Json* e : npu)
      if (at(scoring::statsOf(*e), f.key).isNumber()) {
        shown.push_back(&f);
        break;
      }
  if (npu.empty() || shown.empty()) return "";
  std::string head = "<th>Workload</th>", rows, legend;
  for (const Figure* f : shown) {
    head += "<th class='n' title='" + htmlEscape(f->description) + "'>" + f->header + "</th>";
    // The description is escaped for the title attribute above but enters the legend as written,
    // like the header, so the table's texts must be valid HTML themselves.
    legend += "<li><b>" + std::string(f->header) + "</b>: " + f->description + "</li>";
  }
  for (const Json* e : npu) {
    rows += "<tr><td>" + _e(workloadOf(*e)) + "<div class='faint'>" + _e(targetOf(*e)) + " &middot; " +
            _e(precisionOf(*e)) + "</div></td>";
    for (const Figure* f : shown) {
      // The column may be there because of another entry, so a missing or non-numeric value shows
      // a dash, which keeps the later cells under their headers.
      const Json& v = at(scoring::statsOf(*e), f->key);
      rows += td(v.isNumber() ? f->format(v.asDouble()) : "\xE2\x80\x94", "n");
    }
    rows += "</tr>";
  }
  return "<section><h2>NPU under real conditions</h2><p class='faint'>Diagnostics on top of the scored loop. They don't "
         "affect the score; they explain it.</p><div class='scroll'><table><thead><tr>" +
         head + "</tr></thead><tbody>" + rows + "</tbody></table></div><ul class='legend small faint'>" + legend +
         "</ul>" + probesElsewhere(record, shown) + "</section>";
}

std::string _runTime(const Json& record) {
  const std::optional<RunTimeView> view = runTimeView(record);
  if (!view) return "";
  std::string engines, phases;
  for (const EngineTime& e : view->engines)
    engines += "<tr>" + td(htmlEscape(e.targetId)) + td(std::to_string(e.attempts), "n") + td(pyFixed(e.seconds, 1), "n") +
               td(pyFixed(e.loadSeconds, 1), "n") + "</tr>";
  // A phase's share is taken of the whole wall time: 30 s of 120 s gives 25%. A wall time of 0
  // shows a dash and avoids dividing by zero.
  for (const auto& [label, seconds] : view->phases)
    phases += "<tr>" + td(htmlEscape(label)) + td(pyFixed(seconds, 1), "n") +
              td(view->wallSeconds > 0 ? pyFixed(seconds / view->wallSeconds * 100, 0) + "%" : "&mdash;", "n") + "</tr>";
  return "<section class='two'><div><h2>Run time</h2><p class='faint small'>" + pyFixed(view->wallSeconds, 1) +
         " s in all, " + pyFixed(view->packCheckSeconds, 1) +
         " s of it checking the workload pack. Attempts and seconds per engine; load is each fresh load before its "
         "timed loop.</p>" +
         scrollTable({{"Engine"}, {"Attempts", true}, {"Seconds", true}, {"Load s", true}}, engines) +
         "</div><div><h2>Where the time went</h2>" + scrollTable({{"Phase"}, {"Seconds", true}, {"Share", true}}, phases) +
         "<p class='faint small'>Timing is not part of the score.</p></div></section>";
}

// How many fresh-load attempts the results rest on: what the entries' attempt lists say ran (a quick
// run, or a step settled early, runs fewer than configured), else the configured number.
std::string attemptsText(const Json& record) {
  // Both stay unset until an entry with a non-empty attempts list turns up, which tells "nothing
  // recorded" apart from a count.
  std::optional<size_t> fewest, most;
  for (const Json& e : _l(at(record, "entries")).asArray()) {
    const Json& attempts = at(scoring::statsOf(e), "attempts");
    if (!attempts.isArray() || attempts.size() == 0) continue;
    // value_or starts fewest at the first list's own size, while most starts at 0; lists of 3, 5
    // and 5 end as 3 and 5.
    fewest = std::min(fewest.value_or(attempts.size()), attempts.size());
    most = std::max(most.value_or(0), attempts.size());
  }
  // The two are set together in the loop, so this test also covers most, which is read below
  // without a check.
  if (!fewest) return "the median of " + _e(at(_m(at(record, "config")), "repeats")) + " fresh-load attempts spread across the run";
  // Empty lists were skipped, so a most of 1 means that each counted entry ran once. Lists of 1
  // and 3 go on to read "1 to 3".
  if (*most == 1) return "one fresh-load attempt";
  const std::string count =
      *fewest == *most ? std::to_string(*most) : std::to_string(*fewest) + " to " + std::to_string(*most);
  return "the median of " + count + " fresh-load attempts spread across the run";
}

// The methodology is fixed text apart from the score version, the attempts phrase and the site
// host. Its percentages and rules are not read from the record, so a change in scoring needs an
// edit here as well. The phrase from attemptsText has to fit between "Every result is" and ",
// timed the way".
std::string _system(const Json& record) {
  const Json& suite = _m(at(record, "suite"));
  const Json& machine = at(record, "machine_id");
  return "<section class='two'><div><h2>System</h2><table class='kv'>" + systemRows(record) +
         "</table></div><div><h2>Methodology</h2><p class='small'>Score v" + _e(at(record, "score_version")) +
         ": the Kestrum score is the most TOPS any engine produced on the peak test (chains of large matrix "
         "multiplies, every number format the engine runs, outputs checked against a float32 reference; on an "
         "accelerator at least 90% of the work verified there). TOPS = FLOPs per inference at 2 operations per "
         "multiply-accumulate times measured inferences per second. Delivered TOPS: the geometric mean over the real "
         "networks, each using the engine's fastest variant whose outputs over the workload's eval set pass its "
         "accuracy gate (gates derived by rule from CPU references, before any accelerator is measured), counted on "
         "an accelerator only when at least half its work ran there. Every result is " + attemptsText(record) +
         ", timed the way apps run inference (outputs left in the "
         "runtime's buffers); timed loops cycle distinct inputs and their outputs are checked. Full method: " +
         htmlEscape(siteHost()) + "/methodology.</p><p class='faint small'>Suite " + _e(at(suite, "id")) + " " +
         _e(at(suite, "version")) + " &middot; Kestrum " + _e(at(record, "app_version")) + " &middot; record " +
         _e(at(record, "id")) + (truthy(machine) ? " &middot; machine " + htmlEscape(shortMachineId(machine)) : "") +
         "</p></div></section>";
}

}  // namespace ks::report
