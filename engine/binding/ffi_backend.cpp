/*
 * Presents a native engine library, reached through its C bindings, as a Backend. Requests and
 * reports cross the boundary as JSON text; texts the library returns are copied and given back
 * through ks_free. The engine name is asked for once, and the target list is cached after the
 * first good read. load() opens a native handle and passes it to an FfiSession, which placement()
 * later asks for that handle.
 */
#include "engine/binding/ffi_backend.h"

#include <stdexcept>

#include "core/results/identifiers.h"
#include "engine/binding/ffi_session.h"
#include "engine/binding/native_backend_error.h"
#include "engine/binding/native_scope.h"

namespace ks {

namespace {

// Malformed JSON leaves as the parser's exception; valid JSON of another kind becomes a
// JsonTypeError that names the report.
JsonObject parseObject(const std::string& text, const std::string& what) {
  Json v = Json::parse(text);
  if (!v.isObject()) throw JsonTypeError(what + " must be a JSON object, not " + v.typeName());
  return std::move(v.asObject());
}

// A missing text is sent as an explicit null, so the key is present in either case.
Json optionalText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json textList(const std::vector<std::string>& items) {
  JsonArray out;
  for (const std::string& s : items) out.push_back(Json(s));
  return Json(std::move(out));
}

}  // namespace

FfiBackend::FfiBackend(std::shared_ptr<KestrumEngineBindings> bindings, std::string format,
                       CompilePredicate compiles, JsonObject loadOptions)
    : bindings_(std::move(bindings)),
      format_(std::move(format)),
      compiles_(std::move(compiles)),
      loadOptions_(std::move(loadOptions)) {
  const char* name = bindings_->ks_backend_name();
  name_ = name ? name : "";
  // Each backend object starts with a fresh id, which sessionOptions() sends to the library as
  // "run".
  setRun(uuid4());
}

// Takes over a text the library allocated. It must not be null, so callers test first, and the
// copy has to come before the free.
std::string FfiBackend::_take(char* text) {
  std::string out(text);
  bindings_->ks_free(text);
  return out;
}

const std::vector<Target>& FfiBackend::allTargets() {
  if (allTargets_) return *allTargets_;
  char* raw = bindings_->ks_backend_targets();
  if (raw == nullptr) throw NativeBackendError("the target list of " + name_ + " is missing");
  const Json list = Json::parse(_take(raw));
  if (!list.isArray()) throw JsonTypeError("the target list of " + name_ + " must be a JSON array");
  std::vector<Target> out;
  for (const Json& item : list.asArray()) out.push_back(Target::fromListItem(name_, item));
  // Stored only after every item was read: a failure above leaves the cache empty and the next
  // call asks again.
  allTargets_ = std::move(out);
  return *allTargets_;
}

bool FfiBackend::available() {
  char* cell = nullptr;
  const int answer = bindings_->ks_backend_available(&cell);
  if (answer != 1) {
    const std::string text = cell ? _take(cell) : std::string("{}");
    std::optional<Json> parsed;
    try {
      parsed = Json::parse(text);
    } catch (const JsonParseError&) {
    }
    // {"reason": "no GPU"} stores that text; {} or a null reason clears reason_; broken JSON, a
    // non-object or a reason of another type stores the raw answer.
    const Json* r = parsed && parsed->isObject() ? parsed->find("reason") : nullptr;
    if (parsed && parsed->isObject() && (r == nullptr || r->isNull())) {
      reason_.reset();
    } else if (r && r->isString()) {
      reason_ = r->asString();
    } else {
      reason_ = text;
    }
    return false;
  }
  if (cell) bindings_->ks_free(cell);  // not promised to stay empty on 1; never leak it
  // A library that answers 1 but offers no targets still counts as unavailable.
  return !targets().empty();
}

JsonObject FfiBackend::versions() {
  char* raw = bindings_->ks_backend_versions();
  if (raw == nullptr) throw NativeBackendError("the version report of " + name_ + " is missing");
  return parseObject(_take(raw), "the version report of " + name_);
}

Json FfiBackend::variantDescription(const Variant& v) {
  return Json::object({{"id", v.id},
                       {"path", v.path.string()},
                       {"format", v.format},
                       {"precision", v.precision},
                       {"act", v.act},
                       {"weights", v.weights},
                       {"quant", optionalText(v.quant)},
                       {"sha256", optionalText(v.sha256)},
                       {"inputs", textList(v.inputs)},
                       {"outputs", textList(v.outputs)}});
}

Json FfiBackend::sessionOptions(const Target& target) const {
  JsonObject options = target.options;
  // Order decides on equal keys: the backend's load options override the target's, and run
  // overrides both.
  for (const auto& [key, value] : loadOptions_) options.set(key, value);
  options.set("run", run());
  return Json(std::move(options));
}

std::unique_ptr<Session> FfiBackend::load(const Variant& variant, const Target& target) {
  NativeScope scope;
  char* err = nullptr;
  void* handle = bindings_->ks_session_open(scope.text(target.key), scope.text(variantDescription(variant).dump()),
                                            scope.text(sessionOptions(target).dump()), &err);
  // A null handle alone marks the failure; the library may leave err unset, hence the fallback
  // text.
  if (handle == nullptr) throw NativeBackendError(err ? _take(err) : std::string("failed to load"));
  if (err) bindings_->ks_free(err);

  // From here the handle is ours: close it when the description cannot be read.
  JsonObject io;
  try {
    char* cell = nullptr;
    const int status = bindings_->ks_session_io_spec(handle, &cell);
    // The text is taken whatever the status, so it is freed on failure too; io then stays empty.
    if (cell != nullptr) {
      std::string text = _take(cell);
      if (status == 0) io = parseObject(text, "the input/output description of " + variant.id);
    }
  } catch (...) {
    bindings_->ks_session_close(handle);
    throw;
  }
  return std::make_unique<FfiSession>(*this, handle, std::move(io));
}

std::optional<JsonObject> FfiBackend::placement(Session& session) {
  // The cast keeps a session of a foreign type from reaching rawHandle().
  auto* ffi = dynamic_cast<FfiSession*>(&session);
  if (ffi == nullptr) throw std::invalid_argument("placement of a session that " + name_ + " did not open");
  char* raw = bindings_->ks_session_placement(ffi->rawHandle());
  if (raw == nullptr) return std::nullopt;
  return parseObject(_take(raw), "the placement report of " + name_);
}

}  // namespace ks
