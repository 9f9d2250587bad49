// Where a session's operators ran, from a profiled copy of the session.
#pragma once

#include "backends/ort/session.h"

#include <optional>
#include <string>
#include <vector>

namespace ks_ort {

struct NodeEvent {
  std::string name;      // node name, without "_kernel_time"
  std::string provider;  // execution provider from the event's args
  std::string op;        // operator type, "?" when missing
  double ts = 0;         // start, microseconds
  double dur = 0;        // duration, microseconds
};

// Kernel events of a profiling trace document, in trace order.
std::vector<NodeEvent> trace_events(const std::string& trace_json);

// The kernel events of five profiled runs of the session's model on the first inputs it ran (zero-filled
// ones when it ran none); empty on any failure.
std::vector<NodeEvent> profile(const Session& s);

// The placement report of the events, or nothing when they give none.
std::optional<std::string> placement_report(std::vector<NodeEvent> events, const std::string& ep,
                                            const std::string& role, const std::string& variant_json);

}  // namespace ks_ort
