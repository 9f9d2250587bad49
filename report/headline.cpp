// The notes above the headline, the headline itself and its change against the previous run.
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/model/target.h"
#include "core/sharing/local_only.h"
#include "core/views/units.h"
#include "report/html_parts.h"
#include "report/sections.h"

namespace ks::report {

namespace {

// Sets the order of the stability notes. Each entry is used both as a key into the scores and as
// the argument of roleLabel, whose result is dereferenced without a check, so a role added here
// must have a label.
const char* const kRoles[] = {"npu", "gpu", "cpu"};

// Takes plain text, because it escapes everything it is given; markup passed in would show up as
// text.
std::string note(const std::string& text) { return "<div class='warn' role='note'><b>Note</b> " + htmlEscape(text) + "</div>"; }

std::string withoutScheme(const std::string& link) {
  const size_t p = link.find("://");
  return p == std::string::npos ? link : link.substr(p + 3);
}

// Only the visible text is shortened; the href keeps the scheme, without which a browser would
// read the link as a relative path.
std::string linkTo(const std::string& link) {
  return "<a href='" + htmlEscape(link) + "'>" + htmlEscape(withoutScheme(link)) + "</a>";
}

// Keeps the order of the record's targets and takes each engine once, so two targets on one engine
// lead to one notice. Engines are compared by address, which relies on localOnlyOfId answering
// with the same object for the same engine.
std::vector<const LocalOnlyEngine*> localOnlyEnginesOf(const Json& record) {
  std::vector<const LocalOnlyEngine*> found;
  for (const Json& t : _l(at(record, "targets")).asArray()) {
    if (!t.isObject()) continue;
    const LocalOnlyEngine* e = localOnlyOfId(at(t, "id"));
    if (e && std::find(found.begin(), found.end(), e) == found.end()) found.push_back(e);
  }
  return found;
}

// sharedLink is ready markup and goes in unescaped, unlike the engine's own texts. Without a
// public link it is the main link of the sentence; with one it moves into the brackets behind it.
std::string localOnlyNotice(const LocalOnlyEngine& e, const std::optional<std::string>& link,
                            const std::string& sharedLink, const std::optional<UploadState>& upload) {
  std::string out = "<div class='warn' role='note'><b>" + htmlEscape(e.label()) +
                    ".</b> Its results are not published. Licence: <a href='" + htmlEscape(e.licenceAddress) + "'>" +
                    htmlEscape(e.licenceTitle) + "</a>. ";
  if (!link) {
    out += "What is uploaded, without " + htmlEscape(e.name) + ": " + sharedLink;
    if (upload && upload->status == "queued")
      out += " (queued: the link to the uploaded result appears once it is sent)";
    out += ".";
  } else {
    out += "The uploaded result, without " + htmlEscape(e.name) + ": " + linkTo(*link) + " (" + sharedLink + ").";
  }
  return out + "</div>";
}

// True when the record gives reasons and the diagnostics or quick-run note already says each of them, in
// more specific words.
bool saidByRunKindNote(const Json& reasons) {
  const Json& list = _l(reasons);
  // The size test matters because all_of is true for an empty list: a record without reasons would
  // otherwise count as explained.
  return list.size() > 0 && std::all_of(list.asArray().begin(), list.asArray().end(), [](const Json& why) {
           return why == Json("quick run") || why == Json("diagnostics run");
         });
}

std::string notComparableNote(const Json& record) {
  return "Not comparable with other runs: " + pyJoin(at(record, "not_comparable_because"), "; ") +
         ". Shown, but never used for deltas, personal bests or the results database.";
}

// The diagnostics or quick-run note, when the run is one.
std::optional<std::string> runKindNote(const Json& config) {
  // Diagnostics is tested first, so a run that is also marked quick gets only this text.
  if (at(config, "mode") == Json("diagnostics"))
    return "Diagnostics run: one attempt per engine and network with the probes on. It explains a benchmark; it is "
           "not one, and it is not comparable.";
  if (truthyKey(config, "quick"))
    return "Quick run (short timing windows, no probes). Useful as a check, but not comparable with full runs.";
  return std::nullopt;
}

// Collects unescaped text in the order shown on the page; _warnings passes each entry through
// note.
std::vector<std::string> plainNotes(const Json& record) {
  std::vector<std::string> notes;
  const Json& system = _m(at(record, "system"));
  const Json& config = _m(at(record, "config"));
  const Json& scores = _m(at(record, "scores"));
  const Json& delivered = _m(at(scores, "delivered"));
  const Json& headline = _m(at(scores, "kestrum"));
  // The comparison is with false itself, so a record that doesn't state its power source gets no
  // note.
  if (at(system, "on_ac_power") == Json(false))
    notes.push_back("Measured on battery power. NPUs and CPUs clock down off the charger, so these scores will read low.");
  if (truthyKey(system, "low_power_mode"))
    notes.push_back("Low Power Mode was on. Scores are not comparable with normal runs.");
  const std::optional<std::string> kind = runKindNote(config);
  if (kind) notes.push_back(*kind);
  // With the quick-run note shown, the reasons ["quick run"] add nothing, but ["quick run", "x"]
  // bring the full note, which then lists both.
  if (at(record, "comparable") == Json(false) && !(kind && saidByRunKindNote(at(record, "not_comparable_because"))))
    notes.push_back(notComparableNote(record));
  // A record with no scores at all stays silent here; the note needs other scores to be present.
  if (!truthyKey(scores, "kestrum") && scores.size() > 0)
    notes.push_back("No engine produced a peak-test result with verified math, so this run has no Kestrum score.");
  for (const auto& [role, block] : delivered.asObject()) {
    if (at(block, "verified") == Json(false)) {
      notes.push_back(
          "Some real-network results have no accuracy reference, so they could not be checked against the "
          "full-precision output.");
      // One note covers all roles, so the search ends at the first unverified block.
      break;
    }
  }
  for (const char* role : kRoles) {
    const std::string name = *roleLabel(role);
    if (at(_m(at(delivered, role)), "stable") == Json(false))
      notes.push_back(name +
                      " delivered TOPS are unstable: the repeated attempts of a counted network vary by more than 5% "
                      "(robust spread). Shown, but not ranked.");
    const Json& peak = _m(at(_m(at(scores, "peak")), role));
    // An unstable peak of the headline's own role is left out: with an npu headline, only gpu and
    // cpu peaks can add this note.
    if (peak.size() > 0 && at(peak, "stable") == Json(false) && !(roleOf(headline) == Json(role)))
      notes.push_back("The " + name + " peak is unstable between attempts. Shown, but not ranked.");
  }
  return notes;
}

}  // namespace

std::string _warnings(const RenderContext& ctx, const Json& record, const std::optional<UploadState>& upload) {
  // The presence of this link, not of an upload, decides the wording below: an upload that has no
  // address yet is worded like no upload, apart from the queued remark.
  const std::optional<std::string> link = upload ? upload->url() : std::nullopt;
  const std::string sharedLink = "<a href='" + htmlEscape(ctx.sharedName.value_or("")) + "'>" +
                                 (link ? "local copy" : "the shared report") + "</a>";
  std::string out;
  if (link) out += "<div class='warn' role='note'><b>Your public result:</b> " + linkTo(*link) + "</div>";
  for (const LocalOnlyEngine* e : localOnlyEnginesOf(record)) out += localOnlyNotice(*e, link, sharedLink, upload);
  for (const std::string& text : plainNotes(record)) out += note(text);
  return out;
}

}  // namespace ks::report
