/*
 * Finds out which device ran each operator by building a second, profiled session from the
 * settings of an existing one. The C entry point at the end calls profile, which makes a scratch
 * folder and has profiledRun execute the copy and read the trace it wrote. trace_events reduces
 * that text to kernel events, place turns them into counts, segments and time shares, and
 * placement_json writes the report. The operator counts and segments come from the first run,
 * while the time shares cover the events of all runs. A failed step ends in an empty event list or
 * a null result, not in a partial report.
 */
#include "backends/ort/placement.h"

#include "backends/common/ascii.h"
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/env.h"
#include "backends/ort/interop.h"
#include "backends/ort/session_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace ks_ort {
namespace {

// Sets both the run loop and the profiled_runs figure in the report, so the two agree.
constexpr int kProfiledRuns = 5;

// Builds one zero-filled tensor per model input and appends its name to names. Values and names
// are filled in the same order, so names must come in empty for the two to line up by index.
// Throws when an input is not a tensor.
std::vector<ValuePtr> zero_inputs(OrtSession* session, std::vector<std::string>& names) {
  const OrtApi& api = ort();
  OrtAllocator* alloc = nullptr;
  check(api.GetAllocatorWithDefaultOptions(&alloc));
  std::vector<ValuePtr> values;
  size_t count = 0;
  check(api.SessionGetInputCount(session, &count));
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    check(api.SessionGetInputName(session, i, alloc, &name));
    names.emplace_back(name ? name : "");
    // The name belongs to the allocator and is given back once its text has been copied.
    if (name) check(api.AllocatorFree(alloc, name));
    TypeInfoPtr info;
    check(api.SessionGetInputTypeInfo(session, i, info.out()));
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // The tensor pointer is a view into info and is not released by itself, so info has to stay
    // alive until the shape and type have been read.
    check(api.CastTypeInfoToTensorInfo(info.get(), &tensor));
    if (!tensor) throw std::runtime_error("model input " + names.back() + " is not a tensor");
    size_t n = 0;
    check(api.GetDimensionsCount(tensor, &n));
    std::vector<int64_t> dims(n, -1);
    if (n) check(api.GetDimensions(tensor, dims.data(), n));
    // Symbolic or unknown dimensions are reported as -1 and a tensor needs concrete ones: [-1, 3,
    // 224, 224] becomes [1, 3, 224, 224]. A dimension of 0 is raised to 1 as well. A scalar has no
    // dimensions and passes through with an empty list.
    for (int64_t& d : dims)
      if (d < 1) d = 1;
    ONNXTensorElementDataType type;
    check(api.GetTensorElementType(tensor, &type));
    ValuePtr v;
    check(api.CreateTensorAsOrtValue(alloc, dims.data(), n, type, v.out()));
    size_t bytes = 0;
    check(api.GetTensorSizeInBytes(v.get(), &bytes));
    void* data = nullptr;
    check(api.GetTensorMutableData(v.get(), &data));
    // A newly created tensor has undefined contents, so it is cleared here.
    if (bytes) std::memset(data, 0, bytes);
    values.push_back(std::move(v));
  }
  return values;
}

// A string value into out (found set); any other value is skipped and leaves both as they were.
bool textValue(ksjson::Parser& p, int depth, std::string& out, bool& found) {
  p.ws();
  if (*p.cur != '"') return p.skip(depth);
  found = true;
  return p.string(out);
}

// A number value into out; any other value is skipped and leaves out as it was.
bool numberValue(ksjson::Parser& p, int depth, double& out) {
  p.ws();
  const char c = *p.cur;
  // Strings, arrays and objects are stepped over without building a value. What is left is a
  // number or a literal such as true or null, which is cheap to parse, and the kind test below
  // drops the literals.
  if (c == '"' || c == '[' || c == '{') return p.skip(depth);
  ksjson::Value v;
  if (!p.value(v, depth)) return false;
  if (v.kind == ksjson::Value::kNumber) out = v.number;
  return true;
}

// One element of the trace array (depth 1); a kernel event is appended. Only the first occurrence of
// a member counts.
bool traceElement(ksjson::Parser& p, std::vector<NodeEvent>& events) {
  static const std::string kSuffix = "_kernel_time";
  p.ws();
  if (*p.cur != '{') return p.skip(1);
  NodeEvent ev;
  std::string name, cat, op;
  // Each flag is set when its key is met, before the value is looked at. A first "name" that holds
  // a number therefore uses up the slot, and a later "name" with text is skipped.
  bool seen_name = false, seen_cat = false, seen_args = false, seen_ts = false, seen_dur = false;
  bool found = false, has_op = false;
  const bool ok = ksjson::members(p, [&](const std::string& key) {
    if (key == "name" && !seen_name) {
      seen_name = true;
      return textValue(p, 2, name, found);
    }
    if (key == "cat" && !seen_cat) {
      seen_cat = true;
      return textValue(p, 2, cat, found);
    }
    if (key == "ts" && !seen_ts) {
      seen_ts = true;
      return numberValue(p, 2, ev.ts);
    }
    if (key == "dur" && !seen_dur) {
      seen_dur = true;
      return numberValue(p, 2, ev.dur);
    }
    if (key == "args" && !seen_args) {
      seen_args = true;
      p.ws();
      if (*p.cur != '{') return p.skip(2);  // args that are no object name no provider and no op
      bool seen_provider = false, seen_op = false;
      return ksjson::members(p, [&](const std::string& arg) {
        if (arg == "provider" && !seen_provider) {
          seen_provider = true;
          return textValue(p, 3, ev.provider, found);
        }
        if (arg == "op_name" && !seen_op) {
          seen_op = true;
          return textValue(p, 3, op, has_op);
        }
        return p.skip(3);
      });
    }
    return p.skip(2);
  });
  // False means that the text itself is malformed and ends the whole parse. A well-formed event of
  // another sort returns true without being appended.
  if (!ok) return false;
  // The length test comes first because the subtraction in the comparison would wrap around for a
  // name shorter than the suffix.
  if (cat != "Node" || name.size() < kSuffix.size() ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return true;
  // "/conv1/Conv_kernel_time" is stored as "/conv1/Conv", so the same node has the same name in
  // each run. place relies on this to find the end of the first run.
  name.resize(name.size() - kSuffix.size());
  ev.name = std::move(name);
  // has_op separates a missing or non-text op_name, which becomes "?", from one that is present
  // but empty, which stays empty.
  ev.op = has_op ? std::move(op) : std::string("?");
  events.push_back(std::move(ev));
  return true;
}

// The top-level array, at depth 0.
bool eventArray(ksjson::Parser& p, std::vector<NodeEvent>& events) {
  ++p.cur;
  p.ws();
  if (*p.cur == ']') {
    ++p.cur;
    return true;
  }
  for (;;) {
    if (!traceElement(p, events)) return false;
    p.ws();
    if (*p.cur == ',') {
      ++p.cur;
      continue;
    }
    if (*p.cur == ']') {
      ++p.cur;
      return true;
    }
    return false;
  }
}

// Creates the profiled copy, runs it kProfiledRuns times and parses the trace. Failures leave as
// exceptions, which profile catches. The session is destroyed on return, before profile deletes
// the folder.
std::vector<NodeEvent> profiledRun(const Session& s, const fs::path& folder) {
  const OrtApi& api = ort();
  const ksjson::Value variant = ksjson::parse(s.variant_json.c_str());
  ksjson::Value options = ksjson::parse(s.options_json.c_str());
  ksjson::Value prefix;
  prefix.kind = ksjson::Value::kString;
  prefix.text = (folder / "prof").string();
  // The prefix can only be added to an object, so options text of any other kind is replaced by an
  // empty one.
  if (options.kind != ksjson::Value::kObject) {
    options = ksjson::Value{};
    options.kind = ksjson::Value::kObject;
  }
  options.members.emplace_back("profile_prefix", prefix);
  SessionOptionsPtr so = session_options(*s.target, variant, options, s.preoptimized);
  // Without a memory pattern the runtime plans no block for all of a run's values at once: the arena
  // reuses what each value frees, and the copy holds far less beside the measured session. Where the
  // operators run does not depend on it.
  check(api.DisableMemPattern(so.get()));
  SessionPtr session;
  check(api.CreateSession(env(), ort_path(s.model_path).c_str(), so.get(), session.out()));
  std::vector<std::string> in_names;
  std::vector<ValuePtr> inputs;
  // The inputs the session ran when it kept them: zero-filled stand-ins are only a fallback.
  std::vector<ks_tensor> items = view_of(s.first_inputs);
  if (!items.empty()) {
    // The list only points at items, which must therefore outlive the make_inputs call.
    const ks_tensors list{items.data(), static_cast<int32_t>(items.size())};
    inputs = make_inputs(s, &list, 0, list.count);
    // Kept inputs go with the session's stored names. The fallback branch asks the copy for its
    // names instead.
    in_names = s.input_names;
  } else {
    inputs = zero_inputs(session.get(), in_names);
  }
  OrtAllocator* alloc = nullptr;
  check(api.GetAllocatorWithDefaultOptions(&alloc));
  std::vector<std::string> out_names;
  size_t n_out = 0;
  check(api.SessionGetOutputCount(session.get(), &n_out));
  for (size_t i = 0; i < n_out; ++i) {
    char* name = nullptr;
    check(api.SessionGetOutputName(session.get(), i, alloc, &name));
    out_names.emplace_back(name ? name : "");
    if (name) check(api.AllocatorFree(alloc, name));
  }
  const auto in_ptrs = cstrs(in_names);
  const auto out_ptrs = cstrs(out_names);
  // These are borrowed handles: inputs keeps ownership and must live until the last run is over.
  std::vector<const OrtValue*> in_values;
  for (const auto& v : inputs) in_values.push_back(v.get());
  for (int r = 0; r < kProfiledRuns; ++r) {
    // Null entries ask the runtime to allocate the outputs itself, which makes this loop
    // responsible for releasing them.
    std::vector<OrtValue*> outs(out_names.size(), nullptr);
    OrtStatus* st = api.Run(session.get(), nullptr, in_ptrs.data(), in_values.data(), in_values.size(),
                            out_ptrs.data(), out_ptrs.size(), outs.data());
    // Outputs are released before the status is checked, because check throws on failure and would
    // leave them behind.
    for (OrtValue* o : outs)
      if (o) api.ReleaseValue(o);
    check(st);
  }
  char* trace_name = nullptr;
  // Ending the profile completes the trace file and yields its name, so this has to come before
  // the file is opened.
  check(api.SessionEndProfiling(session.get(), alloc, &trace_name));
  std::string trace_path = trace_name ? trace_name : "";
  if (trace_name) check(api.AllocatorFree(alloc, trace_name));
  // A file that cannot be opened leaves the text empty instead of throwing.
  std::ifstream in(trace_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return trace_events(text);
}

}  // namespace

std::vector<NodeEvent> trace_events(const std::string& trace_json) {
  // One pass over the text that builds only the kernel events: a trace of five runs holds many more
  // events (fences, sessions, thread statistics) than the few fields read here, and a whole document
  // tree of it costs far more time and memory than the list. It accepts and refuses the same texts as
  // ksjson::parse.
  std::vector<NodeEvent> events;
  ksjson::Parser p;
  p.cur = trace_json.c_str();
  p.ws();
  // A document that is not an array is still checked for syntax, but it yields no events.
  bool ok = *p.cur == '[' ? eventArray(p, events) : p.skip(0);
  if (ok) {
    p.ws();
    // Anything but blanks after the document makes it invalid, and the events gathered so far are
    // dropped below.
    ok = *p.cur == '\0';
  }
  if (!ok) events.clear();
  return events;
}

// Owns the scratch folder around profiledRun: it lies under data_dir/placement when data_dir is
// set, otherwise under the system's temporary folder. Exceptions from the run become an empty
// list, with the reason printed only if KESTRUM_DEBUG_PLACEMENT is set.
std::vector<NodeEvent> profile(const Session& s) {
  std::error_code ec;
  const ksjson::Value options = ksjson::parse(s.options_json.c_str());
  const std::string data_dir = options.str("data_dir", "");
  fs::path base;
  if (!data_dir.empty()) {
    base = fs::path(data_dir) / "placement";
  } else {
    base = fs::temp_directory_path(ec);
    if (ec || base.empty()) return {};
  }
  std::random_device rd("default");
  const uint32_t n = static_cast<uint32_t>(rd());
  const fs::path folder = base / ("kestrum_prof_" + std::to_string(n));
  // create_directories returns false for a folder that already exists. Giving up then matters
  // because the folder is deleted with all its contents at the end, and it must not be one that
  // something else is using.
  if (!fs::create_directories(folder, ec) || ec) return {};
  std::vector<NodeEvent> events;
  try {
    events = profiledRun(s, folder);
  } catch (const std::exception& e) {
    events.clear();
    if (std::getenv("KESTRUM_DEBUG_PLACEMENT")) std::fprintf(stderr, "placement profile: %s\n", e.what());
  }
  // Reached after success and after a caught failure alike. The error code keeps a failed removal
  // from throwing and is otherwise ignored.
  fs::remove_all(folder, ec);
  return events;
}

// Takes the events by value because it sorts them. The result is empty when there are no events or
// when their durations add up to nothing.
std::optional<Placement> place(std::vector<NodeEvent> events, const std::string& ep, const std::string& role,
                               const std::string& variant_json) {
  if (events.empty()) return std::nullopt;
  const std::string own = role == "npu" ? "NPU" : role == "gpu" ? "GPU" : "CPU";
  // Start times put the runs one after another, which the search for the first repeated name
  // depends on.
  std::sort(events.begin(), events.end(), [](const NodeEvent& a, const NodeEvent& b) { return a.ts < b.ts; });

  // The first run ends where a node name comes again.
  size_t first_end = events.size();
  {
    std::set<std::string> seen;
    for (size_t i = 0; i < events.size(); ++i)
      if (!seen.insert(events[i].name).second) {
        first_end = i;
        break;
      }
  }
  // The requested provider gets the label of the role, the CPU provider gets "CPU", and any other
  // provider is counted as "GPU". The order matters: the requested provider is tested first.
  auto label = [&](const NodeEvent& e) -> std::string {
    if (e.provider == ep) return own;
    if (e.provider == "CPUExecutionProvider") return "CPU";
    return "GPU";
  };
  Placement p;
  std::map<std::string, int64_t> fallback;
  for (size_t i = 0; i < first_end; ++i) {
    const std::string l = label(events[i]);
    ++p.op_counts[l];
    // Neighbours with the same label are merged: GPU, GPU, CPU, GPU gives (GPU, 2), (CPU, 1),
    // (GPU, 1).
    if (p.segments.empty() || p.segments.back().first != l)
      p.segments.emplace_back(l, 1);
    else
      ++p.segments.back().second;
    if (l == "CPU" && role != "cpu") ++fallback[events[i].op];
  }
  p.total_count = static_cast<int64_t>(first_end);
  double total = 0, own_time = 0;
  std::map<std::string, double> cpu_time;
  // Unlike the counts above, times are summed over the events of all runs, which evens out
  // variation between them.
  for (const auto& e : events) {
    const std::string l = label(e);
    total += e.dur;
    if (l == own) own_time += e.dur;
    if (l == "CPU") cpu_time[e.op] += e.dur;
  }
  // total is the divisor of the percentages below. Writing the test as a negation also rejects a
  // total that is not a number.
  if (p.total_count == 0 || !(total > 0)) return std::nullopt;
  // With 40 of 50 microseconds spent under the own label this gives 80.
  p.accel_pct = own_time / total * 100;

  std::vector<std::pair<std::string, int64_t>> top(fallback.begin(), fallback.end());  // byte order of op
  // The map delivers operators in name order and the stable sort keeps that order for equal
  // counts. Cast 5, Add 3, Mul 3 therefore comes out the same way each time.
  std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (top.size() > 4) top.resize(4);
  // The count is from the first run, but the cost is the operator's CPU time over all runs as a
  // share of the total time.
  for (const auto& [op, count] : top) p.fallback_top.push_back({op, count, cpu_time[op] / total * 100});

  const ksjson::Value variant = ksjson::parse(variant_json.c_str());
  const std::string quant = variant.str("quant", "");
  // A quantisation name is used as written and takes precedence; the plain precision is
  // upper-cased.
  p.precision = !quant.empty() ? quant : ksc::ascii::upper(variant.str("precision", ""));
  // For these two providers the events show which provider took a node but not the device beneath
  // it, so the report must not claim a verified device.
  p.ep_level = ep == "CoreMLExecutionProvider" || ep == "NnapiExecutionProvider";
  return p;
}

std::string placement_json(const Placement& p) {
  ksjson::Writer w('{');
  w.key("source");
  w.str(p.ep_level ? "ort-profile (EP level; device not visible)" : "ort-profile");
  w.key("op_counts");
  w.open('{');
  for (const char* l : {"NPU", "GPU", "CPU"}) {
    w.key(l);
    const auto it = p.op_counts.find(l);
    w.integer(it == p.op_counts.end() ? 0 : it->second);
  }
  w.close('}');
  w.key("accel_pct");
  // At provider level the percentage moves to accel_ep_pct and this key stays null, so a reader
  // cannot mistake it for a measured device share.
  if (p.ep_level)
    w.null();
  else
    w.num(p.accel_pct);
  if (p.ep_level) {
    w.key("accel_ep_pct");
    w.num(p.accel_pct);
  }
  w.key("device_verified");
  w.boolean(!p.ep_level);
  w.key("fallback_top");
  w.open('[');
  for (const Placement::Fallback& f : p.fallback_top) {
    w.open('{');
    w.key("op");
    w.str(f.op);
    w.key("count");
    w.integer(f.count);
    w.key("cost_pct");
    w.num(f.cost_pct);
    w.close('}');
  }
  w.close(']');
  w.key("segments");
  w.open('[');
  for (const auto& [dev, count] : p.segments) {
    w.open('{');
    w.key("dev");
    w.str(dev);
    w.key("count");
    w.integer(count);
    w.key("share");
    // place never returns a total_count of zero, and without segments this division is not
    // reached.
    w.num(static_cast<double>(count) / static_cast<double>(p.total_count));
    w.close('}');
  }
  w.close(']');
  w.key("sync_count");
  // Counts the changes of device between neighbouring segments: GPU, CPU, GPU has three segments
  // and two changes.
  w.integer(p.segments.empty() ? 0 : static_cast<int64_t>(p.segments.size()) - 1);
  w.key("precision");
  w.str(p.precision);
  w.key("profiled_runs");
  w.integer(kProfiledRuns);
  w.close('}');
  return w.out;
}

std::optional<std::string> placement_report(std::vector<NodeEvent> events, const std::string& ep,
                                            const std::string& role, const std::string& variant_json) {
  const std::optional<Placement> p = place(std::move(events), ep, role, variant_json);
  if (!p) return std::nullopt;
  return placement_json(*p);
}

}  // namespace ks_ort

// Returns null for a null session, a session without a target, a profile without usable events and
// any exception. The catch-all is needed because a C++ exception must not cross the C boundary.
extern "C" char* ks_session_placement(void* session) {
  try {
    if (!session) return nullptr;
    const auto& s = *static_cast<const ks_ort::Session*>(session);
    // profiledRun dereferences the target, so this test has to come before profile.
    if (!s.target) return nullptr;
    auto report = ks_ort::placement_report(ks_ort::profile(s), s.ep, s.role, s.variant_json);
    return report ? ks_ort::dup(*report) : nullptr;
  } catch (...) {
    return nullptr;
  }
}
