// kestrum-cli with a scripted measurement in place of the run driver, so that tests can drive `run`
// in a terminal and interrupt it. FAKE_RUN_STEPS steps of FAKE_RUN_STEP_MS each; FAKE_RUN_DEAF=1
// ignores the stop request.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/run_measure.h"
#include "cli/run_cli.h"
#include "core/json/json.h"
#include "core/model/run_config.h"

namespace {

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

ks::Json fakeMeasure(const ks::MeasureRequest& request) {
  const int steps = envInt("FAKE_RUN_STEPS", 3);
  const int stepMs = envInt("FAKE_RUN_STEP_MS", 200);
  const bool deaf = envInt("FAKE_RUN_DEAF", 0) == 1;
  ks::JsonArray planned;
  for (int i = 0; i < steps; ++i) planned.push_back(ks::Json::object({{"workload", "linear"}}));
  request.events(ks::PlanEvent(ks::Json(planned)));
  ks::JsonArray entries;
  bool stopped = false;
  for (int i = 0; i < steps && !stopped; ++i) {
    request.events(ks::StepEvent(i, ks::Json::object({{"label", "Linear · CPU · fp32"},
                                                      {"workload_name", "Linear"},
                                                      {"target_name", "CPU"},
                                                      {"phase", "measure"},
                                                      {"attempt", 1},
                                                      {"repeats", 1}})));
    // Each step is cut into ten ticks, so a stop request is noticed within a tenth of a step. With
    // the default 200 ms each tick sleeps 20 ms; the division is on integers, so below 10 ms the
    // ticks do not sleep at all.
    for (int k = 1; k <= 10; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stepMs / 10));
      // Progress is a fraction of the whole run: with 3 steps, i = 1 and k = 5 give (1 + 0.5) / 3
      // = 0.5.
      request.events(ks::ProgressEvent((i + k / 10.0) / steps));
      if (!deaf && request.stopRequested()) {
        stopped = true;
        break;
      }
    }
    // A step cut short leaves no entry, so the record holds finished steps only.
    if (stopped) break;
    ks::Json entry = ks::Json::object({{"workload", "linear"},
                                       {"target", "onnxruntime:cpu"},
                                       {"role", "cpu"},
                                       {"variant_id", "linear-fp32"},
                                       {"stats", ks::Json::object({{"ips", 1000.0},
                                                                   {"median_ms", 1.0},
                                                                   {"tops", 0.01},
                                                                   {"gate_pass", true},
                                                                   {"fidelity_cos", 1.0}})}});
    request.events(ks::EntryEvent(entry));
    entries.push_back(entry);
  }
  ks::Json record = ks::Json::object({{"id", "0b7c2c1e-3f5a-4d2b-9c1e-2a3b4c5d6e7f"},
                                      {"app_version", "3.3.0"},
                                      {"score_version", "3.3"},
                                      {"stopped", stopped},
                                      {"config", ks::Json::object({{"quick", request.config->quick},
                                                                   {"mode", request.config->mode}})},
                                      {"system", ks::Json::object({{"os", "Linux"}, {"arch", "x86_64"}})},
                                      {"scores", ks::Json::object()},
                                      {"entries", ks::Json(entries)}});
  // A stopped run also ends with the done event, and its record has "stopped" set to true.
  request.events(ks::DoneEvent(record));
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  return ks::runCli(std::vector<std::string>(argv + 1, argv + argc), fakeMeasure);
}
