/*
 * Compares the exact dump of the engine's events, each an object that starts with its kind under
 * "event" and goes on with the event's own payload keys.
 */
#include <gtest/gtest.h>

#include "core/json/py_json.h"
#include "core/model/run_events.h"

using ks::Json;

TEST(RunEvents, JsonFormsPutTheKindFirst) {
  struct Case {
    // Held through the base class, so the checks below use the interface that all the event types
    // share.
    std::shared_ptr<ks::EngineEvent> event;
    const char* json;
  };
  const Case cases[] = {
      {std::make_shared<ks::PlanEvent>(Json::array()), R"({"event": "plan", "steps": []})"},
      {std::make_shared<ks::StepEvent>(3, Json::object({{"workload", "w"}, {"phase", "load"}})),
       R"({"event": "step", "index": 3, "step": {"workload": "w", "phase": "load"}})"},
      {std::make_shared<ks::ProgressEvent>(0.5), R"({"event": "progress", "fraction": 0.5})"},
      {std::make_shared<ks::ProgressEvent>(1.0), R"({"event": "progress", "fraction": 1.0})"},
      {std::make_shared<ks::EntryEvent>(Json::object({{"skipped", "known crash"}})),
       R"({"event": "entry", "entry": {"skipped": "known crash"}})"},
      {std::make_shared<ks::LogEvent>("hello"), R"({"event": "log", "message": "hello"})"},
      {std::make_shared<ks::DoneEvent>(Json::object({{"id", "r"}})), R"({"event": "done", "record": {"id": "r"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::pyJsonDumps(c.event->toJson()), c.json);
  // Picks the step event by its place in the table; inserting a row above it would change what
  // these two lines look at.
  EXPECT_EQ(cases[1].event->type(), "step");
  // The payload leaves out the kind, which toJson puts in front.
  EXPECT_EQ(cases[1].event->payload().keys(), (std::vector<std::string>{"index", "step"}));
}
