// Helpers of the model tests: scratch pack folders and a backend answering from a fixture target list.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/target.h"

namespace kstest {

inline std::filesystem::path fixturePacks() { return std::filesystem::path(KS_SOURCE_DIR) / "tests/fixtures/packs"; }
inline std::filesystem::path modelData() { return std::filesystem::path(KS_SOURCE_DIR) / "tests/core/model/data"; }

// Binary mode returns the bytes unchanged, which an exact comparison with a golden file needs. A
// missing file throws instead of passing as empty text.
inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders first, so a nested path works in a fresh folder. An existing file is
// replaced, not appended to.
inline void writeText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A fresh folder that is removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ks_model_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer; afterwards tmpl holds the real name. If this throws, the destructor does not run.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Writes manifest.json and returns the folder.
  const std::filesystem::path& manifest(const std::string& text) const {
    writeText(path_ / "manifest.json", text);
    return path_;
  }
  void touch(const std::string& rel) const { writeText(path_ / rel, "x"); }

 private:
  std::filesystem::path path_;
};

// Answers from a fixed target list; counts the calls of available().
class ListBackend : public ks::Backend {
 public:
  ListBackend(std::string name, std::string format, std::vector<ks::Target> targets)
      : name_(std::move(name)), format_(std::move(format)), all_(std::move(targets)) {}

  std::string name() const override { return name_; }
  std::string format() const override { return format_; }
  bool available() override {
    // Counted before the throw, so a failing call counts too. An empty target list also makes the
    // backend unavailable, whatever the flag says.
    ++availableCalls;
    if (!throwText.empty()) throw std::runtime_error(throwText);
    return !unavailable && !targets().empty();
  }
  std::optional<std::string> reason() const override { return reasonText; }
  const std::vector<ks::Target>& allTargets() override { return all_; }
  ks::JsonObject versions() override { return {}; }
  std::unique_ptr<ks::Session> load(const ks::Variant&, const ks::Target&) override {
    throw std::runtime_error("ListBackend cannot load");
  }
  std::optional<ks::JsonObject> placement(ks::Session&) override { return std::nullopt; }

  int availableCalls = 0;
  bool unavailable = false;
  // Left unset, discover notes a backend without targets as "no targets"; when set, this text
  // takes that place.
  std::optional<std::string> reasonText;
  std::string throwText;

 private:
  std::string name_, format_;
  std::vector<ks::Target> all_;
};

// tests/core/model/data/targets.json: [{"backend", "format", "targets": [target list items]}]
inline std::vector<std::shared_ptr<ListBackend>> fixtureBackends() {
  // Keeps the order of the JSON array, because tests index the result: cublaslt is at position 1.
  // The concrete type is returned so that tests can set the public switches.
  ks::Json doc = ks::Json::parse(readText(modelData() / "targets.json"));
  std::vector<std::shared_ptr<ListBackend>> out;
  for (const ks::Json& b : doc.asArray()) {
    std::vector<ks::Target> targets;
    for (const ks::Json& t : b.at("targets").asArray())
      targets.push_back(ks::Target::fromListItem(b.at("backend").asString(), t));
    out.push_back(std::make_shared<ListBackend>(b.at("backend").asString(), b.at("format").asString(), targets));
  }
  return out;
}

inline std::vector<std::shared_ptr<ks::Backend>> asBackends(const std::vector<std::shared_ptr<ListBackend>>& list) {
  // Copies the pointers, not the backends, so switches and the call counter stay shared with the
  // list passed in.
  return {list.begin(), list.end()};
}

}  // namespace kstest
