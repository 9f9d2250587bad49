/*
 * Keeps backend factories by name in one mutex-guarded, process-wide list and builds backends from
 * it. createBackend() resolves the alias, copies the factory under the lock and runs it unlocked.
 * createBackends() loops over that call and turns a standard exception into a note, so one failing
 * name does not stop the others.
 */
#include "engine/backends/backend_registry.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace ks {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, BackendFactory>> factories;  // registration order
};

Registry& registry() {
  static Registry r;
  return r;
}

// The text form a note shows for a failure: state failures carry their kind in front.
std::string failureText(const std::exception& e) {
  // A plain logic_error("x") reads "StateError: x". The four excluded types derive from
  // logic_error too, so they have to be ruled out one by one.
  if (dynamic_cast<const std::logic_error*>(&e) && !dynamic_cast<const std::invalid_argument*>(&e) &&
      !dynamic_cast<const std::out_of_range*>(&e) && !dynamic_cast<const std::domain_error*>(&e) &&
      !dynamic_cast<const std::length_error*>(&e)) {
    return std::string("StateError: ") + e.what();
  }
  return e.what();
}

}  // namespace

// Names are stored as given while createBackend() looks up the canonical form, so register
// "onnxruntime", not "ort". Replacing a factory keeps its old position in the list.
BackendFactory registerBackend(const std::string& name, BackendFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (auto& [n, f] : r.factories) {
    if (n == name) {
      f = factory;
      return factory;
    }
  }
  r.factories.emplace_back(name, factory);
  return factory;
}

std::vector<std::string> registeredBackendNames() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<std::string> names;
  for (const auto& [n, f] : r.factories) names.push_back(n);
  return names;
}

void clearBackendRegistry() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.factories.clear();
}

std::string canonicalBackendName(const std::string& name) { return name == "ort" ? "onnxruntime" : name; }

std::shared_ptr<Backend> createBackend(const std::string& name) {
  const std::string canonical = canonicalBackendName(name);
  BackendFactory factory;
  std::string known;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    for (const auto& [n, f] : r.factories) {
      if (n == canonical) factory = f;
      known += (known.empty() ? "" : ", ") + n;
    }
  }
  // Called outside the lock: a factory may register further backends.
  if (!factory) throw std::invalid_argument("unknown backend '" + name + "' (choose from " + known + ")");
  return factory();
}

const std::vector<std::string>& defaultBackendNames() {
  static const std::vector<std::string> names = {"onnxruntime", "cublaslt"};
  return names;
}

CreatedBackends createBackends(const std::optional<std::vector<std::string>>& names) {
  CreatedBackends out;
  for (const auto& name : names ? *names : defaultBackendNames()) {
    try {
      std::shared_ptr<Backend> backend = createBackend(name);
      const std::string own = backend->name();
      bool duplicate = false;
      for (const auto& b : out.backends) duplicate = duplicate || b->name() == own;
      // For {"ort", "onnxruntime"} the second backend reports a name already in the list and
      // becomes a note. The same happens when a library reports a different engine than the one
      // asked for.
      if (own != canonicalBackendName(name) || duplicate) {
        out.notes.push_back(name + ": its library is the " + own + " engine's");
        continue;
      }
      out.backends.push_back(std::move(backend));
    } catch (const std::invalid_argument& e) {
      // This type must be caught before std::exception, its base. Its text stands without the name
      // in front, unlike the notes below.
      out.notes.push_back(e.what());
    } catch (const std::exception& e) {
      out.notes.push_back(name + ": " + failureText(e));
    }
  }
  return out;
}

}  // namespace ks
