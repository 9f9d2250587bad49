/*
 * Reads the record's timing object into a RunTimeView and prints that view as a fixed-width table.
 * The lookups in runTimeView fall back to an empty object or zero, so a malformed part costs only
 * its own figures. phaseLabels sets both the order and the wording of the known phases, and
 * runTimeText formats its seconds and shares through fixedHalfAway.
 */
#include "core/views/run_time_view.h"

#include <cmath>
#include <limits>

#include "core/json/exact_rational.h"

namespace ks {

namespace {

double secondsOf(const Json& v) { return v.isNumber() ? v.asDouble() : 0.0; }

// The static empty object outlives the call, so a missing or non-object value still gives a valid
// reference and lookups can be nested without null checks.
const Json& objectAt(const Json& v, std::string_view key) {
  static const Json empty = Json::object();
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  return x != nullptr && x->isObject() ? *x : empty;
}

bool endsWithS(const std::string& key) { return key.size() >= 2 && key.compare(key.size() - 2, 2, "_s") == 0; }

// Doubles from about 9.2e18 in magnitude saturate, because casting a double outside the int64_t
// range is undefined behaviour. NaN and infinities give 0.
int64_t truncated(const Json& v) {
  if (v.isInt()) return v.asInt();
  if (!v.isDouble() || !std::isfinite(v.asDouble())) return 0;
  const double t = std::trunc(v.asDouble());
  if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

// Characters, not bytes: labels and target ids may hold any UTF-8.
size_t width(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx. Counting the other bytes counts code points,
  // so a two-byte "é" has width 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string padRight(const std::string& s, size_t n) {
  size_t w = width(s);
  return w >= n ? s : s + std::string(n - w, ' ');
}

std::string padLeft(const std::string& s, size_t n) {
  size_t w = width(s);
  return w >= n ? s : std::string(n - w, ' ') + s;
}

}  // namespace

std::string fixedHalfAway(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Integer arithmetic on the exact fraction avoids a second rounding. For 0.125 with 2 decimals,
  // 100 / 8 gives q = 12 and rem = 4; twice 4 reaches 8, so q becomes 13 and the text "0.13".
  // decimals must not be negative.
  const ExactRational r = exactRational(x);
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(decimals));
  const mpz_class s = abs(r.num) * scale;
  mpz_class q, rem;
  mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), s.get_mpz_t(), r.den.get_mpz_t());
  if (cmp(2 * rem, r.den) >= 0) q += 1;
  std::string digits = q.get_str();
  // Keeps at least one digit before the point: q = 5 with 2 decimals becomes "005", then "0.05".
  if (digits.size() < static_cast<size_t>(decimals) + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
  // The sign comes from x, not from the rounded digits, so -0.04 with 1 decimal gives "-0.0".
  std::string out = std::signbit(x) ? "-" : "";
  out += digits.substr(0, digits.size() - decimals);
  if (decimals > 0) out += "." + digits.substr(digits.size() - decimals);
  return out;
}

const std::vector<std::pair<std::string, std::string>>& phaseLabels() {
  static const std::vector<std::pair<std::string, std::string>> kLabels = {
      {"verify_s", "pack check"},
      {"prepare_s", "preparing engines"},
      {"load_s", "load"},
      {"warmup_s", "warm-up"},
      {"loop_s", "timed loop"},
      {"check_s", "timed-output check"},
      {"eval_s", "accuracy (eval set)"},
      {"placement_s", "placement"},
      {"probe_s", "probes"},
      {"other_s", "worker and input prep"},
      {"idle_s", "attempt spacing"},
      {"setup_s", "set-up and scoring"}};
  return kLabels;
}

std::optional<RunTimeView> runTimeView(const Json& record) {
  const Json& timing = objectAt(record, "timing");
  if (timing.size() == 0) return std::nullopt;
  RunTimeView view;
  view.wallSeconds = secondsOf(timing.get("wall_s"));
  view.packCheckSeconds = secondsOf(timing.get("verify_s"));
  for (const auto& [id, value] : objectAt(timing, "by_engine").asObject()) {
    EngineTime e;
    e.targetId = id;
    if (value.isObject()) {
      e.attempts = truncated(value.get("attempts"));
      for (const auto& [k, v] : value.asObject())
        if (endsWithS(k)) e.seconds += secondsOf(v);
      e.loadSeconds = secondsOf(value.get("load_s"));
    }
    view.engines.push_back(std::move(e));
  }
  const Json& byPhase = objectAt(timing, "by_phase");
  for (const auto& [key, label] : phaseLabels()) {
    const Json* v = byPhase.find(key);
    if (v != nullptr && v->isNumber()) view.phases.emplace_back(label, v->asDouble());
  }
  // The second pass appends numeric phases that have no label under their raw key, so a new phase
  // still shows up in the table.
  for (const auto& [key, v] : byPhase.asObject()) {
    bool labelled = false;
    for (const auto& row : phaseLabels()) labelled = labelled || row.first == key;
    if (!labelled && v.isNumber()) view.phases.emplace_back(key, v.asDouble());
  }
  return view;
}

std::string runTimeText(const RunTimeView& view) {
  std::string out;
  out += "  run time  " + fixedHalfAway(view.wallSeconds, 1) + " s  (pack check " +
         fixedHalfAway(view.packCheckSeconds, 1) + " s)\n";
  out += "  " + padRight("engine", 42) + " attempts  seconds   load s\n";
  for (const EngineTime& e : view.engines)
    out += "  " + padRight(e.targetId, 42) + " " + padLeft(std::to_string(e.attempts), 8) + "  " +
           padLeft(fixedHalfAway(e.seconds, 1), 7) + "  " + padLeft(fixedHalfAway(e.loadSeconds, 1), 7) + "\n";
  if (!view.phases.empty()) {
    out += "  " + padRight("where the time went", 42) + "  seconds   share\n";
    for (const auto& [label, seconds] : view.phases) {
      // Without a positive wall time there is no share to compute and a dash stands in. Otherwise
      // 30 s of 120 s gives "25%".
      const std::string share =
          view.wallSeconds > 0.0 ? fixedHalfAway(seconds / view.wallSeconds * 100.0, 0) + "%" : "\u2014";
      out += "  " + padRight(label, 42) + "  " + padLeft(fixedHalfAway(seconds, 1), 7) + "  " + padLeft(share, 6) +
             "\n";
    }
  }
  return out;
}

}  // namespace ks
