/*
 * Checks how a runtime profile becomes a JSON report on which device ran a model's operators.
 * Trace text goes through trace_events to a list of NodeEvents, and placement_report turns that
 * list into the report. Hand-made events and traces test these two steps apart, with a reader that
 * walks the parsed document as the reference for trace_events. The last three tests call
 * ks_session_placement on real CPU sessions and also check what it leaves behind in the data
 * folder, the session and the log.
 */
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/placement.h"
#include "backends/ort/plugin_eps.h"
#include "tensor_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using ks_ort::NodeEvent;

// Start time and duration reach the report only through ordering and ratios, so the tests use
// small numbers without a unit.
NodeEvent ev(const std::string& name, const std::string& provider, const std::string& op, double ts, double dur) {
  return NodeEvent{name, provider, op, ts, dur};
}

const std::string QNN = "QNNExecutionProvider", CPU = "CPUExecutionProvider";

// Operator counts and segments come from the first inference, time percentages from all events. In
// the second case the durations add up to 8, of which the own provider has 2+1+3=6, so accel_pct
// is 75; the first inference alone would give 3 of 5, or 60.
TEST(Placement, ReportTable) {
  struct Case {
    const char* what;
    // An inference ends where an operator name comes up again. In the first case "a" returns at
    // 10, so two operators are counted, not four.
    std::vector<NodeEvent> events;
    // Events of the provider in ep are counted under the device that role names, CPU events under
    // CPU, and others, including those with no provider, under GPU. From the variant, quant wins
    // over precision, and a precision is written in upper case: fp16 becomes FP16, while w8a8
    // stays as it is.
    std::string ep, role, variant;
    // A segment is an unbroken stretch on one device, and its share is by operator count, not by
    // time: in the second case 2 of 6 operators give 0.333 although both took no time. sync_count
    // is the number of changes between segments, so five segments give 4. The CoreML case reports
    // accel_ep_pct and leaves accel_pct null, because the provider does not show which device did
    // the work.
    std::string report;  // empty: no report
  } cases[] = {
      {"all on the own npu",
       {ev("a", QNN, "Conv", 0, 1), ev("b", QNN, "Relu", 1, 3), ev("a", QNN, "Conv", 10, 1), ev("b", QNN, "Relu", 11, 3)},
       QNN, "npu", "{\"precision\":\"fp16\"}",
       "{\"source\":\"ort-profile\",\"op_counts\":{\"NPU\":2,\"GPU\":0,\"CPU\":0},\"accel_pct\":100,"
       "\"device_verified\":true,\"fallback_top\":[],\"segments\":[{\"dev\":\"NPU\",\"count\":2,\"share\":1}],"
       "\"sync_count\":0,\"precision\":\"FP16\",\"profiled_runs\":5}"},
      {"own, cpu, own, cpu; a third provider and a missing one count as GPU",
       {ev("a", QNN, "Conv", 0, 2), ev("b", CPU, "Add", 1, 1), ev("c", QNN, "Conv", 2, 1), ev("d", CPU, "Mul", 3, 1),
        ev("e", "Other", "X", 4, 0), ev("f", "", "?", 5, 0), ev("a", QNN, "Conv", 6, 3)},
       QNN, "npu", "{\"quant\":\"w8a8\",\"precision\":\"int8\"}",
       "{\"source\":\"ort-profile\",\"op_counts\":{\"NPU\":2,\"GPU\":2,\"CPU\":2},\"accel_pct\":75,"
       "\"device_verified\":true,\"fallback_top\":[{\"op\":\"Add\",\"count\":1,\"cost_pct\":12.5},"
       "{\"op\":\"Mul\",\"count\":1,\"cost_pct\":12.5}],\"segments\":[{\"dev\":\"NPU\",\"count\":1,"
       "\"share\":0.16666666666666666},{\"dev\":\"CPU\",\"count\":1,\"share\":0.16666666666666666},"
       "{\"dev\":\"NPU\",\"count\":1,\"share\":0.16666666666666666},{\"dev\":\"CPU\",\"count\":1,"
       "\"share\":0.16666666666666666},{\"dev\":\"GPU\",\"count\":2,\"share\":0.33333333333333331}],"
       "\"sync_count\":4,\"precision\":\"w8a8\",\"profiled_runs\":5}"},
      {"cpu target: no fallbacks",
       {ev("a", CPU, "Add", 0, 1), ev("b", CPU, "Mul", 1, 3)}, CPU, "cpu", "{}",
       "{\"source\":\"ort-profile\",\"op_counts\":{\"NPU\":0,\"GPU\":0,\"CPU\":2},\"accel_pct\":100,"
       "\"device_verified\":true,\"fallback_top\":[],\"segments\":[{\"dev\":\"CPU\",\"count\":2,\"share\":1}],"
       "\"sync_count\":0,\"precision\":\"\",\"profiled_runs\":5}"},
      {"ep-level provider",
       {ev("a", "CoreMLExecutionProvider", "Conv", 0, 1), ev("b", CPU, "Add", 1, 1)}, "CoreMLExecutionProvider",
       "gpu", "{}",
       "{\"source\":\"ort-profile (EP level; device not visible)\",\"op_counts\":{\"NPU\":0,\"GPU\":1,\"CPU\":1},"
       "\"accel_pct\":null,\"accel_ep_pct\":50,\"device_verified\":false,\"fallback_top\":[{\"op\":\"Add\","
       "\"count\":1,\"cost_pct\":50}],\"segments\":[{\"dev\":\"GPU\",\"count\":1,\"share\":0.5},{\"dev\":\"CPU\","
       "\"count\":1,\"share\":0.5}],\"sync_count\":1,\"precision\":\"\",\"profiled_runs\":5}"},
      // The trace need not list events by start time: the first inference is read after sorting (in
      // trace order it would end at the second "a", two operators in).
      {"events out of start-time order",
       {ev("a", QNN, "Conv", 10, 1), ev("b", CPU, "Add", 11, 1), ev("a", QNN, "Conv", 0, 1), ev("b", CPU, "Add", 1, 1),
        ev("c", QNN, "Conv", 2, 2)},
       QNN, "npu", "{}",
       // python3 -c "print('%.17g %.17g %.17g' % (4/6*100, 2/6*100, 1/3))"
       "{\"source\":\"ort-profile\",\"op_counts\":{\"NPU\":2,\"GPU\":0,\"CPU\":1},\"accel_pct\":66.666666666666657,"
       "\"device_verified\":true,\"fallback_top\":[{\"op\":\"Add\",\"count\":1,\"cost_pct\":33.333333333333329}],"
       "\"segments\":[{\"dev\":\"NPU\",\"count\":1,\"share\":0.33333333333333331},{\"dev\":\"CPU\",\"count\":1,"
       "\"share\":0.33333333333333331},{\"dev\":\"NPU\",\"count\":1,\"share\":0.33333333333333331}],"
       "\"sync_count\":2,\"precision\":\"\",\"profiled_runs\":5}"},
      {"all durations zero", {ev("a", CPU, "Add", 0, 0)}, CPU, "cpu", "{}", ""},
      {"no events", {}, CPU, "cpu", "{}", ""},
  };
  // The whole text is compared, so the order of the keys and the digits of the numbers are part of
  // what is checked.
  for (const auto& c : cases) {
    auto r = ks_ort::placement_report(c.events, c.ep, c.role, c.variant);
    // With no events or a total duration of zero there is nothing to take a percentage of, so no
    // report is made.
    if (c.report.empty())
      EXPECT_FALSE(r.has_value()) << c.what;
    else
      EXPECT_EQ(r.value_or("<none>"), c.report) << c.what;
  }
}

TEST(Placement, FallbackTopFour) {
  std::vector<NodeEvent> events;
  double ts = 0;
  auto add = [&](const std::string& op, int n) {
    // The index makes each event name unique. A repeated name would end the first inference and
    // cut off the events after it.
    for (int i = 0; i < n; ++i) events.push_back(ev(op + std::to_string(i), CPU, op, ts++, 1));
  };
  add("Zeta", 3);
  add("Alpha", 3);
  add("Mid", 2);
  add("Bee", 1);
  add("Cee", 1);
  // The events ran on the CPU while the target is another provider, so each of them is a fallback.
  auto r = ks_ort::placement_report(events, QNN, "npu", "{}");
  ASSERT_TRUE(r);
  bool ok = false;
  ksjson::Value v = ksjson::parse(r->c_str(), &ok);
  ASSERT_TRUE(ok);
  const auto& top = v.get("fallback_top")->items;
  // Five operators fell back and four are listed. Every event lasts 1, so count and cost give the
  // same ranking, and ties go by name: Alpha comes before Zeta although it was added later, and
  // Bee takes the last place from Cee.
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].str("op", ""), "Alpha");
  EXPECT_EQ(top[1].str("op", ""), "Zeta");
  EXPECT_EQ(top[2].str("op", ""), "Mid");
  EXPECT_EQ(top[3].str("op", ""), "Bee");
}

TEST(Placement, RepeatedNameEndsTheFirstInference) {
  std::vector<NodeEvent> events = {ev("a", CPU, "X", 0, 1), ev("b", CPU, "X", 1, 1), ev("a", CPU, "X", 2, 1),
                                   ev("c", CPU, "X", 3, 1)};
  auto r = ks_ort::placement_report(events, CPU, "cpu", "{}");
  ASSERT_TRUE(r);
  // The second "a" closes the inference after a and b. The operator "c" follows it and is not
  // counted, although its name is new.
  EXPECT_NE(r->find("\"op_counts\":{\"NPU\":0,\"GPU\":0,\"CPU\":2}"), std::string::npos) << *r;
}

TEST(Placement, TraceEvents) {
  const std::string trace =
      "[{\"cat\":\"Session\",\"name\":\"model_run\",\"ts\":1,\"dur\":9},"
      "{\"cat\":\"Node\",\"name\":\"add_fence_before\",\"ts\":2,\"dur\":0},"
      "{\"cat\":\"Node\",\"name\":\"add_kernel_time\",\"ts\":3,\"dur\":4,"
      "\"args\":{\"provider\":\"CPUExecutionProvider\",\"op_name\":\"Add\"}},"
      "{\"cat\":\"Node\",\"name\":\"x_kernel_time\",\"ts\":\"5\"},"
      "{\"cat\":\"Node\",\"name\":\"y_kernel_time\",\"args\":7,\"ts\":6,\"dur\":1}]";
  auto events = ks_ort::trace_events(trace);
  // Five entries go in and three come out: the first is not of category Node, and the second has
  // no _kernel_time ending.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "add");
  EXPECT_EQ(events[0].provider, CPU);
  EXPECT_EQ(events[0].op, "Add");
  EXPECT_EQ(events[0].ts, 3);
  EXPECT_EQ(events[0].dur, 4);
  // The entry for x has no args, so the operator reads as "?". Its start time is a string, which
  // counts as absent and gives 0.
  EXPECT_EQ(events[1].op, "?");
  EXPECT_EQ(events[1].ts, 0);
  // Here args is a number instead of an object; the event is kept with the same defaults.
  EXPECT_EQ(events[2].provider, "");
  EXPECT_EQ(events[2].op, "?");
  EXPECT_TRUE(ks_ort::trace_events("not json").empty());
}

// The kernel events as read through the whole document tree: the reading the one-pass reader must match.
std::vector<NodeEvent> treeEvents(const std::string& text) {
  std::vector<NodeEvent> out;
  bool ok = false;
  const ksjson::Value doc = ksjson::parse(text.c_str(), &ok);
  // A fault anywhere in the text gives no events, even if complete ones came before it. A reader
  // that collects events as it goes has to drop them again.
  if (!ok) return out;
  for (const auto& e : doc.items) {
    const std::string name = e.str("name", "");
    // 12 is the length of "_kernel_time". The length check comes first because the subtraction
    // would wrap around for a shorter name. A name that is just the ending passes and leaves an
    // empty operator name.
    if (e.str("cat", "") != "Node" || name.size() < 12 || name.compare(name.size() - 12, 12, "_kernel_time") != 0)
      continue;
    NodeEvent ev{name.substr(0, name.size() - 12), "", "?", e.num("ts", 0), e.num("dur", 0)};
    // If args is not an object, the lookups below fall back to their defaults, so the event stays.
    if (const ksjson::Value* args = e.get("args")) {
      ev.provider = args->str("provider", "");
      ev.op = args->str("op_name", "?");
    }
    out.push_back(ev);
  }
  return out;
}

// For example, nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Placement, TraceReaderAgreesWithTheDocumentTree) {
  // A complete kernel event. Placed ahead of a fault in the texts below, it shows whether a reader
  // wrongly keeps what it had already read.
  const std::string k = "{\"cat\":\"Node\",\"name\":\"n_kernel_time\",\"ts\":1,\"dur\":2,"
                        "\"args\":{\"provider\":\"P\",\"op_name\":\"Op\"}}";
  const std::string texts[] = {
      "[" + k + "," + k + "]",
      // first occurrences count, also where the first is of the wrong kind
      "[{\"cat\":\"Node\",\"cat\":\"Session\",\"name\":\"a_kernel_time\",\"name\":\"b_kernel_time\",\"ts\":3,"
      "\"ts\":4,\"dur\":\"5\",\"dur\":6,\"args\":{\"op_name\":7,\"op_name\":\"Add\",\"provider\":\"A\","
      "\"provider\":\"B\"},\"args\":{\"op_name\":\"Mul\"}}]",
      "[{\"name\":7,\"name\":\"a_kernel_time\",\"cat\":\"Node\"}]",
      // escaped keys and values, nested values skipped, empty op and provider kept
      "[{\"c\\u0061t\":\"No\\u0064e\",\"name\":\"q\\\"\\\\_kernel_time\",\"x\":[1,{\"y\":[true,false,null]}],"
      "\"args\":{\"thread_scheduling_stats\":{\"a\":[1,2]},\"op_name\":\"\",\"provider\":\"\"}}]",
      "[{\"cat\":\"Node\",\"name\":\"_kernel_time\",\"args\":[]},{\"cat\":\"Node\",\"name\":\"kernel_time\"}]",
      // numbers as strtod reads them; whitespace everywhere
      " [ { \"cat\" : \"Node\" , \"name\" : \"n_kernel_time\" , \"ts\" : -1.5e3 , \"dur\" : 0x10 } , 3 , \"s\" ] ",
      "[]", "{}", "[[]]", "[{}]", "3", "{\"a\":" + k + "}",
      // not JSON: no events at all, even where kernel events came before the fault
      "[" + k + ",]", "[" + k + "] x", "[" + k + "", "", "[{\"cat\":\"Node\" \"name\":1}]",
      "[" + k + ",\"\\u12\"]", "[" + k + ",{\"a\":tru}]", "[" + k + ",{\"a\"}]",
      // the nesting limit of the parser
      "[" + k + "," + nested(63) + "]", "[" + k + "," + nested(64) + "]",
      "[{\"cat\":\"Node\",\"name\":\"d_kernel_time\",\"x\":" + nested(62) + "}]",
      "[{\"cat\":\"Node\",\"name\":\"d_kernel_time\",\"x\":" + nested(63) + "}]",
  };
  for (const std::string& t : texts) {
    const std::vector<NodeEvent> want = treeEvents(t), got = ks_ort::trace_events(t);
    // Sizes are asserted first, because the loop below indexes both lists by the expected length.
    ASSERT_EQ(got.size(), want.size()) << t;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << t;
      EXPECT_EQ(got[i].provider, want[i].provider) << t;
      EXPECT_EQ(got[i].op, want[i].op) << t;
      // Exact equality is intended for the numbers: both readers convert the same characters and
      // must arrive at the same double.
      EXPECT_EQ(got[i].ts, want[i].ts) << t;
      EXPECT_EQ(got[i].dur, want[i].dur) << t;
    }
  }
  // Agreement alone would also hold if both readers returned nothing, so two results are pinned
  // down here: two events from the plain text, and none once the outer array and nested(64) make
  // 65 levels.
  EXPECT_EQ(ks_ort::trace_events(texts[0]).size(), 2u);
  EXPECT_TRUE(ks_ort::trace_events("[" + k + "," + nested(64) + "]").empty());
}

TEST(Placement, RealCpuSession) {
  EXPECT_EQ(ks_session_placement(nullptr), nullptr);
  fs::path data = fs::path(testing::TempDir()) / ("ks_place_" + std::to_string(getpid()));
  fs::remove_all(data);
  const std::string options = "{\"data_dir\":\"" + data.string() + "\"}";
  char* err = nullptr;
  void* s = ks_session_open("cpu", ks_test::variantFor("tiny.onnx").c_str(), options.c_str(), &err);
  ASSERT_NE(s, nullptr) << err;
  char* report = ks_session_placement(s);
  ASSERT_NE(report, nullptr);
  bool ok = false;
  ksjson::Value v = ksjson::parse(report, &ok);
  ASSERT_TRUE(ok) << report;
  std::vector<std::string> keys;
  for (const auto& m : v.members) keys.push_back(m.first);
  // Comparing the lists checks the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "op_counts", "accel_pct", "device_verified", "fallback_top",
                                            "segments", "sync_count", "precision", "profiled_runs"}));
  EXPECT_EQ(v.str("source", ""), "ort-profile");
  const ksjson::Value* counts = v.get("op_counts");
  // The default of -1 makes a missing count fail instead of passing as 0.
  EXPECT_EQ(counts->num("NPU", -1), 0);
  EXPECT_EQ(counts->num("GPU", -1), 0);
  EXPECT_EQ(counts->num("CPU", -1), 2);  // Add and ReduceSum
  EXPECT_EQ(v.num("accel_pct", -1), 100);
  EXPECT_TRUE(v.get("fallback_top")->items.empty());
  // Both operators run on the CPU one after the other, so there is one segment with the full share
  // and no change of device.
  ASSERT_EQ(v.get("segments")->items.size(), 1u);
  EXPECT_EQ(v.get("segments")->items[0].num("share", 0), 1);
  EXPECT_EQ(v.num("sync_count", -1), 0);
  EXPECT_EQ(v.str("precision", ""), "FP32");
  EXPECT_EQ(v.num("profiled_runs", 0), 5);
  ks_free(report);
  // The trace folder is gone; the placement folder stays.
  EXPECT_TRUE(fs::is_directory(data / "placement"));
  EXPECT_TRUE(fs::is_empty(data / "placement"));
  ks_session_close(s);
  fs::remove_all(data);
}

// The report only reads the measured session: its runtime stays open, and it runs as before.
TEST(Placement, LeavesTheMeasuredSessionAsItWas) {
  fs::path data = fs::path(testing::TempDir()) / ("ks_place_again_" + std::to_string(getpid()));
  fs::remove_all(data);
  const std::string options = "{\"data_dir\":\"" + data.string() + "\"}";
  char* err = nullptr;
  void* s = ks_session_open("cpu", ks_test::variantFor("pad_reflect.onnx").c_str(), options.c_str(), &err);
  ASSERT_NE(s, nullptr) << err;
  // The handle given out by the C interface points to a ks_ort::Session. The address of the
  // runtime session inside is kept, so that a replacement by the report would be noticed.
  const OrtSession* runtime = static_cast<ks_ort::Session*>(s)->session;
  ks_test::HostList in({ks_test::floats("x", {1, 5}, {1, 2, 3, 4, 5})});
  auto predict = [&] {
    ks_tensors out{nullptr, 0};
    EXPECT_EQ(ks_session_predict(s, in.get(), &out, &err), KS_OK) << err;
    std::vector<float> values;
    for (int i = 0; i < out.count; ++i) {
      // The values are copied out because the buffers belong to the output list and are gone after
      // ks_tensors_free. A float takes 4 bytes, so nbytes / 4 is the number of elements.
      const auto* f = static_cast<const float*>(out.items[i].data);
      values.insert(values.end(), f, f + out.items[i].nbytes / 4);
    }
    ks_tensors_free(&out, 0);
    return values;
  };
  const std::vector<float> before = predict();
  // Without this check, two empty results would compare as equal below.
  ASSERT_FALSE(before.empty());
  char* report = ks_session_placement(s);
  ASSERT_NE(report, nullptr);
  ks_free(report);
  EXPECT_EQ(static_cast<ks_ort::Session*>(s)->session, runtime);
  // The same input through the same runtime session has to give exactly the same floats.
  EXPECT_EQ(predict(), before);
  ks_session_close(s);
  fs::remove_all(data);
}

// Zero-filled stand-ins give this model a length of 1, which reflect padding cannot take; the inputs
// the session ran can. The runtime's complaint goes to our log file, never to standard error.
TEST(Placement, ProfilesOnTheInputsTheSessionRanAndKeepsTheRuntimeOffTheTerminal) {
  fs::path data = fs::path(testing::TempDir()) / ("ks_place_pad_" + std::to_string(getpid()));
  fs::remove_all(data);
  const fs::path log = data / "logs" / "onnxruntime.log";
  // The log file is set before the session is opened, so that messages from the session's whole
  // life go there.
  ks_ort::configure(("{\"log_file\":\"" + log.string() + "\"}").c_str());
  const std::string options = "{\"data_dir\":\"" + data.string() + "\"}";
  char* err = nullptr;
  void* s = ks_session_open("cpu", ks_test::variantFor("pad_reflect.onnx").c_str(), options.c_str(), &err);
  ASSERT_NE(s, nullptr) << err;

  // Capturing starts after the open, so it covers both reports and the prediction between them.
  testing::internal::CaptureStderr();
  // The failed attempt gives a null result and leaves the session usable: the prediction below
  // succeeds, and the next call on the same session returns a report.
  EXPECT_EQ(ks_session_placement(s), nullptr) << "a session that ran nothing profiles on zero inputs";
  // The length of 5 is what the second report profiles with, in place of the length of 1 that just
  // failed.
  ks_test::HostList in({ks_test::floats("x", {1, 5}, {1, 2, 3, 4, 5})});
  ks_tensors out{nullptr, 0};
  ASSERT_EQ(ks_session_predict(s, in.get(), &out, &err), KS_OK) << err;
  ks_tensors_free(&out, 0);
  char* report = ks_session_placement(s);
  // The capture is ended before the report is asserted, so a null report does not leave standard
  // error redirected for later tests.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(report, nullptr);
  ksjson::Value v = ksjson::parse(report);
  EXPECT_EQ(v.get("op_counts")->num("CPU", -1), 1);
  ks_free(report);

  std::ifstream f(log);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The text comes from the first, failed attempt: it must have reached the log although the
  // caller saw just a null.
  EXPECT_NE(text.find("onnxruntime error"), std::string::npos) << text;
  EXPECT_NE(text.find("Pad reflect requires axis length"), std::string::npos) << text;
  // An escape character followed by a bracket begins a terminal colour code.
  EXPECT_EQ(text.find("\x1b["), std::string::npos) << "plain text, no colours";

  ks_session_close(s);
  // The configuration outlives the session, so it is reset before the folder that holds the log
  // file is removed.
  ks_ort::configure("{}");
  fs::remove_all(data);
}

}  // namespace
