// Helpers of the shell's off-screen tests: a tap by key, and the real shell in a 368 x 700 window over
// a fresh data folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/state/app_env.h"
#include "tests/app/state/app_fixture.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/offscreen/pointer.h"
#include "ui/engine.h"

namespace kst {

// A stand-in home screen: an empty box keyed "home".
inline ks::app::HomeBuilder keyedHome() {
  return [](ksui::BuildContext&, const ks::app::HomeCallbacks&, ks::app::HomeHooks&) {
    auto h = ksui::box();
    h->key = "home";
    return h;
  };
}

// The steps are apart so that a test can reach the container (a controller's state) before the shell
// exists: freshData, then provide, then start.
class ShellRig {
 public:
  ShellRig() = default;
  ShellRig(const ShellRig&) = delete;
  ShellRig& operator=(const ShellRig&) = delete;
  ~ShellRig() { close(); }

  // The shell, the engine and the container go, then the data folder.
  void close() {
    shell.reset();
    engine.reset();
    container.reset();
    if (!data.empty()) std::filesystem::remove_all(data);
    data.clear();
  }

  // A fresh data folder named after the tag (the terms accepted unless told otherwise) and a build's
  // environment over it.
  ks::app::AppEnv freshData(const std::string& tag, bool accepted = true, ks::BuildEnv build = ks::BuildEnv::dev,
                            ks::BuildConfig::Environment knobs = {}) {
    close();
    data = freshDir(tag);
    if (accepted) std::ofstream(data / "settings.json") << R"({"terms_accepted": "2026-11-04"})";
    return appEnvAt(data, std::move(knobs), build);
  }

  // The container: the environment first, then the test's own overrides.
  void provide(const ks::app::AppEnv& env, std::vector<ksui::Override> overrides = {}) {
    overrides.insert(overrides.begin(), ks::app::appEnvProvider.overrideWithValue(env));
    container = std::make_unique<ksui::Container>(std::move(overrides));
  }

  // The engine and the shell over the container, with its shortcuts; one frame unless told otherwise.
  void start(ks::app::HomeBuilder home = keyedHome(), std::function<void()> onQuit = [] {}, bool firstFrame = true) {
    engine = std::make_unique<ksui::Engine>(container.get());
    engine->setMedia(ksui::Media{{368, 700}, 1, 1, true});
    shell = std::make_unique<ks::app::AppShell>(*engine, std::move(onQuit), std::move(home));
    engine->runApp([this](ksui::BuildContext& ctx) { return shell->build(ctx); }, shell->shortcuts());
    if (firstFrame) frame();
  }

  void frame() { engine->drawFrame(t += 16000); }
  void tap(const std::string& key, bool thenFrame = true) {
    ASSERT_TRUE(tapKey(*engine, key)) << key;
    if (thenFrame) frame();
  }
  void key(unsigned k, ksui::Modifiers m = {}) {
    engine->keyPress(k, m);
    frame();
  }
  // The text of the node with the key, "<none>" when no node has it.
  std::string text(const std::string& key) {
    ksui::Node* n = engine->find(key);
    return n ? n->text : "<none>";
  }

  std::filesystem::path data;
  std::unique_ptr<ksui::Container> container;
  std::unique_ptr<ksui::Engine> engine;
  std::unique_ptr<ks::app::AppShell> shell;
  int64_t t = 0;
};

}  // namespace kst
