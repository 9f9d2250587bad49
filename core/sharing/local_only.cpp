/*
 * Recognises results of engines that must stay on this machine and builds the form of a record
 * that may leave it. A live target is matched by its options or key, a stored one by its id text,
 * and both lookups return pointers into one static table. sharedView uses the stored form to
 * filter targets and entries and to swap in the shared scores. unseenNotices uses it to find the
 * licence notices still to be shown, with the settings as its memory.
 */
#include "core/sharing/local_only.h"

#include "core/config/settings.h"
#include "core/json/py_text.h"
#include "core/model/target.h"

namespace ks {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The static empty list lets callers loop without checking for a missing or mistyped value.
// Otherwise the reference points into v and is valid only as long as v is.
const JsonArray& listAt(const Json& v, std::string_view key) {
  static const JsonArray empty;
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  return x != nullptr && x->isArray() ? x->asArray() : empty;
}

bool isLocalOnlyItem(const Json& item, std::string_view key) {
  return item.isObject() && localOnlyOfId(item.get(key)) != nullptr;
}

}  // namespace

std::string LocalOnlyEngine::label() const { return name + ": local only (NVIDIA licence)"; }

std::string LocalOnlyEngine::noticeSeenKey() const { return "notice_seen_" + id; }

std::string LocalOnlyEngine::notice() const {
  return name + " is licensed by NVIDIA under the " + licenceTitle + ":\n" + licenceAddress +
         "\n\nKestrum does not publish " + name + " results.";
}

const std::vector<LocalOnlyEngine>& localOnlyEngines() {
  // The table is built once and never changed, so pointers to its elements stay valid and
  // comparing addresses is enough to tell engines apart.
  static const std::vector<LocalOnlyEngine> kEngines = {
      {"trt-rtx", "NvTensorRTRTXExecutionProvider", "TensorRT for RTX",
       "NVIDIA Software License Agreement for NVIDIA TensorRT for RTX (21 April 2025)",
       "https://developer.download.nvidia.com/licenses/TensorRT-RTX-SLA.pdf"}};
  return kEngines;
}

const LocalOnlyEngine* localOnlyOf(const std::string& key, const std::string& role, const JsonObject& options) {
  for (const LocalOnlyEngine& e : localOnlyEngines()) {
    // A matching "ep" option decides regardless of the key. Failing that, the key must end after
    // the role or go on with a hyphen: for role "gpu", "trt-rtx-gpu" and "trt-rtx-gpu-2" match,
    // but "trt-rtx-gpu2" does not.
    const Json* ep = options.find("ep");
    if (ep != nullptr && ep->isString() && ep->asString() == e.ep) return &e;
    if (key == e.id + "-" + role) return &e;
    if (startsWith(key, e.id + "-" + role + "-")) return &e;
  }
  return nullptr;
}

const LocalOnlyEngine* localOnlyOf(const Target& target) {
  return localOnlyOf(target.key, target.role, target.options);
}

const LocalOnlyEngine* localOnlyOfId(const Json& targetId) {
  std::string text = targetId.isString() ? targetId.asString() : targetId.isNull() ? "null" : pyStr(targetId);
  // Only the first colon splits, so "a:trt-rtx-gpu:1" is tested as "trt-rtx-gpu:1". An id without
  // a colon is tested whole.
  const size_t colon = text.find(':');
  if (colon != std::string::npos) text = text.substr(colon + 1);
  for (const LocalOnlyEngine& e : localOnlyEngines())
    if (startsWith(text, e.id + "-")) return &e;
  return nullptr;
}

bool hasLocalOnly(const Json& record) {
  for (const Json& t : listAt(record, "targets"))
    if (t.isObject() && t.contains("id") && localOnlyOfId(t.at("id")) != nullptr) return true;
  return false;
}

Json sharedView(const Json& record) {
  const Json* shared = record.isObject() ? record.find("shared_scores") : nullptr;
  // A value that is not an object also leaves here, since it has neither targets nor shared
  // scores; asObject below relies on that. Non-null shared scores force the rewrite even when no
  // local-only target is listed.
  if (!hasLocalOnly(record) && (shared == nullptr || shared->isNull())) return record;

  Json out = Json::object();
  // The bookkeeping keys are dropped because they would reveal that a local form exists. The
  // remaining keys are copied first, so that the filtered lists and shared scores set below take
  // the place of the local values.
  for (const auto& [key, value] : record.asObject())
    if (key != "local_only" && key != "shared_scores" && key != "shared_comparable" &&
        key != "shared_not_comparable_because")
      out.set(key, value);
  JsonArray targets, entries;
  for (const Json& t : listAt(record, "targets"))
    if (!isLocalOnlyItem(t, "id")) targets.push_back(t);
  for (const Json& e : listAt(record, "entries"))
    if (!isLocalOnlyItem(e, "target")) entries.push_back(e);
  out.set("targets", Json(std::move(targets)));
  out.set("entries", Json(std::move(entries)));
  if (shared != nullptr && shared->isObject()) {
    out.set("scores", *shared);
    out.set("comparable", record.get("shared_comparable"));
    out.set("not_comparable_because", record.get("shared_not_comparable_because"));
  } else {
    // The local scores may rest on local-only results, so without a shared version they are
    // blanked, and the record is marked not comparable with a reason.
    out.set("scores", nullptr);
    out.set("comparable", false);
    out.set("not_comparable_because", Json::array({"local-only results without a shared score"}));
  }
  return out;
}

std::vector<std::string> unseenNotices(const Json& record, const std::filesystem::path& dataDir) {
  std::vector<const LocalOnlyEngine*> engines;
  for (const Json& t : listAt(record, "targets")) {
    if (!t.isObject() || !t.contains("id")) continue;
    const LocalOnlyEngine* e = localOnlyOfId(t.at("id"));
    if (e == nullptr) continue;
    bool seen = false;
    // Several targets of one engine lead to a single notice, in the order in which the engines
    // first appear.
    for (const LocalOnlyEngine* x : engines) seen = seen || x == e;
    if (!seen) engines.push_back(e);
  }
  std::vector<std::string> out;
  for (const LocalOnlyEngine* e : engines) {
    const std::optional<Json> shown = getSetting(e->noticeSeenKey(), dataDir);
    // Only a stored true counts as shown; an absent setting or any other value brings the notice
    // up again.
    if (shown.has_value() && *shown == Json(true)) continue;
    setSetting(e->noticeSeenKey(), true, dataDir);
    out.push_back(e->notice());
  }
  return out;
}

}  // namespace ks
