/*
 * Turns a stored run record into the payload to be shared, and tells whether a run may be queued
 * at all. buildSubmission takes the shared view of the record, copies it part by part, then scrubs
 * and cleans the result and adds the digest last. Parts such as system, config, targets and
 * entries pass through lists of permitted keys, so a field new to them stays out until its name is
 * added to a list; others, such as "scores", are taken over whole from the view. notQueuedBecause
 * is a separate check on the record and the settings.
 */
#include "core/sharing/submission.h"

#include <cstdio>
#include <regex>

#include "core/config/settings.h"
#include "core/digest/sha256.h"
#include "core/json/py_json.h"
#include "core/results/json_safe.h"
#include "core/sharing/local_only.h"
#include "core/sharing/scrubbing.h"

namespace ks {

namespace {

using Keys = std::vector<std::string_view>;

// "gpu" and "npu" may hold lists of objects, which pickSystem narrows further with kProcessorKeys.
const Keys kSystemKeys = {"os",          "os_version",   "os_build",      "arch",          "python",
                          "cpu",         "device_model", "cpu_cores",     "cpu_perf_cores", "cpu_eff_cores",
                          "ram_gb",      "gpu",          "npu",           "on_ac_power",   "power_mode",
                          "low_power_mode", "thermal_state", "form_factor", "soc",          "gpu_name"};
const Keys kProcessorKeys = {"name", "vendor", "driver_version"};
// "stats" is not listed because pickEntry sets it itself, narrowed or null.
const Keys kEntryKeys = {"workload", "kind",     "target",    "backend", "role",   "precision",
                         "variant_id", "division", "act",     "weights", "sha256", "validated",
                         "skipped",  "error",    "single_attempt", "crashed_attempts"};
// "placement" passes this list whole and is then narrowed by kPlacementKeys in pickEntry.
const Keys kStatsKeys = {"ips",          "tops",         "tokens_per_s",  "gbps",          "gflops",
                         "iterations",   "median_ms",    "avg_ms",        "p95_ms",        "p99_ms",
                         "best_ms",      "burst_ms",     "drift",         "sustain_pct",   "load_s",
                         "reload_s",     "timer",        "py_ips",        "probe_ips",     "cold_ms",
                         "weight_mb",    "attempts",     "counted",       "repeat_spread", "repeat_cv",
                         "gate_pass",    "gate_pass_strict", "gate_margin", "eval",        "timed_check",
                         "fidelity_db",  "fidelity_cos", "placement",     "batch_x",       "batch_ips",
                         "parallel_x",   "parallel4_x",  "par_ips",       "wake_ms",       "wake_x",
                         "wake2_x",      "contention_x", "contended_ips", "cache_x",       "auto_x",
                         "auto_ips",     "hetero_x",     "dispatch_ms",   "intensity"};
const Keys kPlacementKeys = {"source", "accel_pct", "op_counts", "precision",
                             "fallback_top", "sync_count", "algo_id", "path"};
const Keys kConfigKeys = {"quick",   "min_seconds",    "min_iters", "probes",    "roles",     "extras",
                          "repeats", "repeat_seconds", "peak",      "isolation", "large_peak"};
const Keys kTargetKeys = {"id", "backend", "role", "name", "vendor"};
const Keys kVerificationKeys = {"verified", "manifest", "manifest_sha256", "files_checked"};
const Keys kBoxCardKeys = {"target", "unit", "model", "workload", "variant_id", "precision", "solo_tops"};
const Keys kBoxAttemptKeys = {"tops", "ips", "iters_in_window", "window_s", "start_lag_ms", "gate_pass"};
const Keys kRuntimeKeys = {"onnxruntime", "coremltools", "macos",  "ios",      "mlx",
                           "mlx_swift",   "mlx_reported", "litert", "cublaslt", "cuda_driver"};
const Keys kEpDeviceKeys = {"name", "vendor", "type"};
const Keys kPluginKeys = {"name", "registered", "error"};
const Keys kMobileKeys = {"build", "version", "soc_manufacturer", "nnapi_accelerators"};

// An absent or null list reads as empty; anything else that is not a list is a type error.
const JsonArray& listOf(const Json& owner, std::string_view key, const char* where) {
  // The function returns a reference, so the empty case needs a list that outlives the call. In
  // the other case the reference leads into the owner, which must stay alive while it is used.
  static const JsonArray empty;
  const Json* v = owner.isObject() ? owner.find(key) : nullptr;
  if (v == nullptr || v->isNull()) return empty;
  if (!v->isArray()) {
    throw JsonTypeError(std::string("submission: ") + where + " \"" + std::string(key) + "\" is a " +
                        v->typeName() + ", not a list");
  }
  return v->asArray();
}

Json objectOrEmpty(const Json& v) { return v.isObject() ? v : Json(JsonObject{}); }

Json pickEach(const Json& list, const Keys& keys) {
  JsonArray out;
  // An item that is not an object becomes an empty object, so the number of items is kept.
  for (const Json& item : list.asArray()) out.push_back(_pick(item, keys));
  return Json(std::move(out));
}

Json pickSystem(const Json& system) {
  Json out = _pick(objectOrEmpty(system), kSystemKeys);
  for (std::string_view key : {"npu", "gpu"}) {
    // The pointer leads into the copy, which is edited in place; a value that is not a list, such
    // as a plain text, stays as picked.
    Json* v = out.asObject().find(key);
    if (v != nullptr && v->isArray()) *v = pickEach(*v, kProcessorKeys);
  }
  return out;
}

Json pickEntry(const Json& item) {
  // Entries are strict: a wrong type stops the whole submission, while a target of a wrong type
  // only becomes an empty object.
  if (!item.isObject()) {
    throw JsonTypeError(std::string("submission: an entry is a ") + item.typeName() + ", not an object");
  }
  Json out = _pick(item, kEntryKeys);
  const Json* stats = item.find("stats");
  if (stats != nullptr && stats->isObject()) {
    Json s = _pick(*stats, kStatsKeys);
    Json* placement = s.asObject().find("placement");
    // A placement that is not an object is kept as it is.
    if (placement != nullptr && placement->isObject()) *placement = _pick(*placement, kPlacementKeys);
    out.set("stats", std::move(s));
  } else {
    // An explicit null, so that each entry has the key.
    out.set("stats", nullptr);
  }
  return out;
}

Json backendSummary(const Json& v) {
  JsonObject out;
  for (std::string_view key : kRuntimeKeys) {
    const Json* x = v.find(key);
    // Only texts and numbers pass; an object or list under a known runtime name is dropped, so
    // nothing nested gets through unpicked.
    if (x != nullptr && (x->isString() || x->isNumber())) out.set(key, *x);
  }
  if (const Json* p = v.find("providers"); p != nullptr && p->isArray()) {
    JsonArray texts;
    for (const Json& item : p->asArray()) {
      if (item.isString()) texts.push_back(item);
    }
    out.set("providers", Json(std::move(texts)));
  }
  if (const Json* d = v.find("ep_devices"); d != nullptr && d->isArray()) {
    JsonArray devices;
    for (const Json& item : d->asArray()) {
      // Devices may be plain texts or objects; items of other types are dropped.
      if (item.isString()) devices.push_back(item);
      else if (item.isObject()) devices.push_back(_pick(item, kEpDeviceKeys));
    }
    out.set("ep_devices", Json(std::move(devices)));
  }
  if (const Json* p = v.find("plugin_eps"); p != nullptr) {
    // Takes a single object as well as a list of them, and keeps whichever form it finds.
    if (p->isObject()) out.set("plugin_eps", _pick(*p, kPluginKeys));
    else if (p->isArray()) out.set("plugin_eps", pickEach(*p, kPluginKeys));
  }
  if (const Json* a = v.find("android_runtime"); a != nullptr && a->isObject()) {
    out.set("android_runtime", _pick(*a, kMobileKeys));
  }
  return Json(std::move(out));
}

Json field(const Json& record, std::string_view key) { return record.get(key, nullptr); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, any day).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. The shift by 399 makes
  // the division round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March: March gives 0, April (153 * 1 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4 and day
  // 135080 in it: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, using the same years from March and the same eras.
void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days passed so far are taken out before dividing by 365. Day 135080 of an era gives
  // (135080 - 92 + 3 - 0) / 365 = year 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March as 0. Day 306 gives (5 * 306 + 2) / 153 = 10, which is January, and the year
  // then goes up by one.
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1 by 86400 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Json _pick(const Json& source, const std::vector<std::string_view>& keys) {
  JsonObject out;
  if (!source.isObject()) return Json(std::move(out));
  // Goes through the list and not the source, so unlisted keys are never copied and the list sets
  // the order of insertion. A key present with null is copied as null; a missing one stays
  // missing.
  for (std::string_view key : keys) {
    if (const Json* v = source.find(key)) out.set(key, *v);
  }
  return Json(std::move(out));
}

Json _box(const Json& value) {
  if (!value.isObject()) return nullptr;
  JsonObject out;
  for (const auto& [role, block] : value.asObject()) {
    // A role whose value is not an object is left out, while a "cards" or "attempts" that is
    // neither null nor a list throws in listOf.
    if (!block.isObject()) continue;
    JsonArray cards;
    for (const Json& card : listOf(block, "cards", "box role")) cards.push_back(_pick(card, kBoxCardKeys));
    JsonArray attempts;
    for (const Json& attempt : listOf(block, "attempts", "box role")) {
      if (!attempt.isArray()) continue;
      JsonArray picks;
      // An element that is not an object becomes null instead of being skipped, so the others keep
      // their positions within the attempt.
      for (const Json& el : attempt.asArray()) picks.push_back(el.isObject() ? _pick(el, kBoxAttemptKeys) : Json());
      attempts.push_back(Json(std::move(picks)));
    }
    out.set(role, Json::object({{"cards", Json(std::move(cards))}, {"attempts", Json(std::move(attempts))}}));
  }
  return Json(std::move(out));
}

Json _runtimes(const Json& value) {
  // Null stays null, so it can be told from a value of another wrong type, which gives an empty
  // object.
  if (value.isNull()) return nullptr;
  JsonObject out;
  if (!value.isObject()) return Json(std::move(out));
  for (const auto& [backend, versions] : value.asObject()) {
    if (versions.isObject()) out.set(backend, backendSummary(versions));
  }
  return Json(std::move(out));
}

Json utcFromCreated(const Json& value) {
  if (!value.isString()) return nullptr;
  // The offset is required and may be written "+02:00" or "+0200". A fraction of a second or a
  // final "Z" does not match and gives null.
  static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})([+-])(\d{2}):?(\d{2})$)");
  std::smatch m;
  const std::string& text = value.asString();
  if (!std::regex_match(text, m, pattern)) return nullptr;
  auto num = [&](int i) { return static_cast<int64_t>(std::stol(m[i].str())); };
  int64_t year = num(1), month = num(2) - 1;  // months from 0 so that they carry into years
  year += floorDiv(month, 12);
  // Month 13 becomes January of the next year, and month 00 December of the year before.
  month = month - floorDiv(month, 12) * 12 + 1;
  // Day and time are added as plain counts, so a value past its range carries over: 2024-02-30
  // becomes 1 March.
  int64_t seconds = (daysFromCivil(year, month, 1) + num(3) - 1) * 86400 + num(4) * 3600 + num(5) * 60 + num(6);
  const int64_t offset = num(8) * 3600 + num(9) * 60;
  // A local time with "+" is ahead of UTC, so its offset is subtracted: 2024-03-01T00:30:00+02:00
  // becomes 2024-02-29T22:30:00Z.
  seconds += m[7].str() == "+" ? -offset : offset;
  // Rounding down keeps the rest within 0 to 86399 for times before 1970 as well.
  int64_t days = floorDiv(seconds, 86400), rest = seconds - days * 86400;
  int64_t y, mo, d;
  civilFromDays(days, y, mo, d);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(mo), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return Json(std::string(buf));
}

// Building, registering and verifying share this function; a change to it or to the canonical form
// makes digests already stored stop matching.
std::string payloadDigest(const Json& object) { return sha256Hex(canonicalJson(object)); }

Json buildSubmission(const Json& record, const Json& identity) {
  // Everything below reads the view and not the record, so what sharedView leaves out cannot come
  // back in. The view is a named variable because listOf returns references into it.
  const Json view = sharedView(record);
  JsonArray entries;
  for (const Json& item : listOf(view, "entries", "record")) entries.push_back(pickEntry(item));
  JsonArray targets;
  for (const Json& item : listOf(view, "targets", "record")) targets.push_back(_pick(item, kTargetKeys));

  JsonObject out;
  out.set("schema", kSubmissionSchema);
  out.set("record_id", field(view, "id"));
  out.set("machine_id", field(identity, "machine_id"));
  out.set("machine_id_scheme", field(identity, "scheme"));
  out.set("app_version", field(view, "app_version"));
  out.set("score_version", field(view, "score_version"));
  // The record's own "schema" moves to this key, since "schema" names the form of the submission.
  out.set("result_schema", field(view, "schema"));
  out.set("suite", field(view, "suite"));
  out.set("created_utc", utcFromCreated(field(view, "created")));
  out.set("duration_s", field(view, "duration_s"));
  out.set("system", pickSystem(field(view, "system")));
  out.set("runtimes", _runtimes(field(view, "runtimes")));
  out.set("config", _pick(objectOrEmpty(field(view, "config")), kConfigKeys));
  out.set("targets", Json(std::move(targets)));
  out.set("entries", Json(std::move(entries)));
  out.set("scores", field(view, "scores"));
  // A missing or null box leaves the key out, unlike the plain fields above, which are set to
  // null.
  if (Json box = field(view, "box"); !box.isNull()) out.set("box", _box(box));
  out.set("verification", _pick(objectOrEmpty(field(view, "verification")), kVerificationKeys));
  // Turned into a real boolean; a missing value counts as false.
  out.set("comparable", truthy(field(view, "comparable")));
  Json because = field(view, "not_comparable_because");
  out.set("not_comparable_because", because.isNull() ? Json(JsonArray{}) : because);

  // NaN and infinities have no JSON form: cleaned here, the digest covers what is stored and sent.
  Json sealed = clean(scrubPayload(Json(std::move(out)), localScrubbers()));
  // Must come last: the digest covers the scrubbed and cleaned content but not its own field,
  // which verifySubmission takes out again before computing it.
  sealed.set("payload_sha256", payloadDigest(sealed));
  return sealed;
}

// The first reason that applies is returned, and no value means the run may be queued. The record
// is looked at before the settings are loaded, so a stopped or quick run is answered without them.
std::optional<std::string> notQueuedBecause(const Json& record, const std::filesystem::path& dataDir) {
  if (truthy(record.get("stopped"))) return "stopped run";
  const Json config = record.get("config");
  if (config.isObject()) {
    const Json* mode = config.find("mode");
    if (mode != nullptr && mode->isString() && mode->asString() == "diagnostics") return "diagnostics run";
    if (truthy(config.get("quick"))) return "quick run";
  }
  JsonObject settings = loadSettings(dataDir);
  if (!termsAccepted(settings)) return "terms not accepted";
  const Json* share = settings.find("share_results");
  // Only the boolean true turns sharing on; a missing value, null, the number 1 or the text "true"
  // counts as off.
  if (share != nullptr && share->isBool() && share->asBool()) return std::nullopt;
  return "sharing off";
}

}  // namespace ks
