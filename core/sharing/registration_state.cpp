/*
 * Keeps the state of an install registration as the set of files present in one folder: pending,
 * registered, conflict and rejected, with receipts beside the refusals. The code writes only the
 * pending file and deletes only the refusal files. Nothing is cached, so each call looks at the
 * disk again. The readers go through tryReadJson and turn a failure into no answer, except
 * registeredOrQueuedKey, which reads strictly and lets a read failure out.
 */
#include "core/sharing/registration_state.h"

#include "core/files/whole_file.h"
#include "core/json/py_text.h"
#include "core/sharing/outbox.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> keyOf(const Json& registration) {
  const Json* key = registration.isObject() ? registration.find("install_pubkey") : nullptr;
  if (key != nullptr && key->isString()) return key->asString();
  return std::nullopt;
}

}  // namespace

fs::path installsDir(const fs::path& dataDir) { return outboxDir(dataDir) / "installs"; }

std::optional<std::string> registeredOrQueuedKey(const fs::path& dataDir) {
  // The order decides: a key in registered.json wins over one still queued.
  for (const char* name : {"registered.json", "pending.json"}) {
    const fs::path path = installsDir(dataDir) / name;
    if (!fs::exists(path)) continue;
    const std::string text = readTextFile(path);
    Json value;
    try {
      value = Json::parse(text);
    } catch (const JsonParseError&) {
      // Broken JSON in registered.json does not hide a key in pending.json.
      continue;
    }
    if (!value.isObject()) {
      throw JsonTypeError(path.string() + ": the registration is a " + value.typeName() + ", not an object");
    }
    // An object without a text key also falls through to the next file.
    if (auto key = keyOf(value)) return key;
  }
  return std::nullopt;
}

std::optional<std::string> registeredKey(const fs::path& dataDir) {
  auto value = tryReadJson(installsDir(dataDir) / "registered.json");
  return value ? keyOf(*value) : std::nullopt;
}

void queueRegistration(const fs::path& dataDir, const Json& registration) {
  _writeJson(installsDir(dataDir) / "pending.json", registration);
}

std::optional<std::string> refusedKey(const fs::path& dataDir, bool conflict) {
  auto value = tryReadJson(installsDir(dataDir) / (conflict ? "conflict.json" : "rejected.json"));
  return value ? keyOf(*value) : std::nullopt;
}

bool refusedUnsigned(const fs::path& dataDir) {
  auto value = tryReadJson(installsDir(dataDir) / "rejected.json");
  return value && value->isObject() && !value->contains("build_hmac");
}

void clearRefusal(const fs::path& dataDir) {
  for (const char* name : {"conflict.json", "conflict.receipt", "rejected.json", "rejected.receipt"}) {
    // Removing a file that does not exist is no error, so a partial set is cleared too.
    fs::remove(installsDir(dataDir) / name);
  }
}

std::optional<std::string> registrationProblem(const fs::path& dataDir) {
  const fs::path dir = installsDir(dataDir);
  // A queued registration outranks an old refusal, so the refusal files need not be gone for
  // sending to go on.
  if (fs::exists(dir / "pending.json")) return std::nullopt;
  if (fs::exists(dir / "conflict.json")) return "install key bound to another machine (a new key is made on the next run)";
  if (fs::exists(dir / "rejected.json")) {
    std::string status = "?";
    if (auto receipt = tryReadJson(dir / "rejected.receipt"); receipt && receipt->isObject()) {
      // A receipt status of 403 gives "HTTP 403"; without a readable one the text says "HTTP ?".
      if (const Json* s = receipt->find("status"); s != nullptr && !s->isNull()) status = pyStr(*s);
    }
    return "install registration refused (HTTP " + status + ")";
  }
  return std::nullopt;
}

}  // namespace ks
