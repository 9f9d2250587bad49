// An in-test Backend with a given name and nothing to measure.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/backend.h"

namespace kstest {

// Serves tests that care only about a backend's name and format. It claims to be available yet
// lists no targets, and load() throws, so a test that gets as far as loading by mistake fails at
// once.
class FakeBackend : public ks::Backend {
 public:
  explicit FakeBackend(std::string name, std::string format = "onnx")
      : name_(std::move(name)), format_(std::move(format)) {}
  std::string name() const override { return name_; }
  std::string format() const override { return format_; }
  bool available() override { return true; }
  std::optional<std::string> reason() const override { return std::nullopt; }
  const std::vector<ks::Target>& allTargets() override { return targets_; }
  ks::JsonObject versions() override { return {}; }
  std::unique_ptr<ks::Session> load(const ks::Variant&, const ks::Target&) override {
    throw std::logic_error("a fake backend loads nothing");
  }
  std::optional<ks::JsonObject> placement(ks::Session&) override { return std::nullopt; }

 private:
  std::string name_;
  std::string format_;
  // Stays empty; it is a member because allTargets() returns a reference that must outlive the
  // call.
  std::vector<ks::Target> targets_;
};

}  // namespace kstest
