// Where a session's operators ran, from a profiled copy of the session.
#pragma once

#include "backends/ort/session.h"

#include <cstdint>
#include <map>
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

// Where the first profiled run's operators ran and what the runs cost on the CPU.
struct Placement {
  struct Fallback {
    std::string op;
    int64_t count = 0;
    double cost_pct = 0;  // its share of all kernel time
  };
  std::map<std::string, int64_t> op_counts = {{"NPU", 0}, {"GPU", 0}, {"CPU", 0}};
  std::vector<std::pair<std::string, int64_t>> segments;  // device label and run length, in order
  std::vector<Fallback> fallback_top;                     // at most four, most frequent first
  int64_t total_count = 0;                                // operators of the first run
  double accel_pct = 0;                                   // kernel time on the target's own device
  bool ep_level = false;                                  // the provider hides the device it ran on
  std::string precision;
};

// The placement of the events, or nothing when they give none.
std::optional<Placement> place(std::vector<NodeEvent> events, const std::string& ep, const std::string& role,
                               const std::string& variant_json);
// The placement report document.
std::string placement_json(const Placement& placement);
// place, then placement_json.
std::optional<std::string> placement_report(std::vector<NodeEvent> events, const std::string& ep,
                                            const std::string& role, const std::string& variant_json);

}  // namespace ks_ort
