// Number cells, the status line, and run events as console and JSON lines.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli/console/console_events.h"
#include "cli/console/event_json.h"
#include "cli/console/number_cells.h"
#include "cli/console/status_line.h"

namespace {

using ks::Json;

// The mark for a missing figure. It is three bytes long but pads as one character: width 7 puts
// six blanks before it.
const std::string kDash = "\xE2\x80\x94";

TEST(NumberCells, Fmt) {
  // Null, text and non-finite values give the dash, even text that looks like a number such as
  // "12"; booleans count as 1 and 0. The width is a minimum, and only the group flag adds
  // thousands commas.
  struct Case {
    Json value;
    int prec, width;
    bool group;
    std::string text;
  } cases[] = {
      {Json(), 2, 7, false, "      " + kDash},
      {Json(), 2, 0, false, kDash},
      {Json("12"), 2, 0, false, kDash},
      {Json(true), 2, 0, false, "1.00"},
      {Json(false), 1, 5, false, "  0.0"},
      {Json(1234.5), 2, 0, true, "1,234.50"},
      {Json(2.675), 2, 0, false, "2.67"},  // the binary value lies below the half
      {Json(0.125), 2, 0, false, "0.12"},  // an exact half goes to even
      {Json(int64_t{7}), 1, 6, false, "   7.0"},
      {Json(-0.0), 1, 0, false, "-0.0"},
      {Json(123456.0), 1, 3, false, "123456.0"},  // never cut
      // A record may hold NaN or an infinity: figures that did not happen read as the dash.
      {Json(std::nan("")), 1, 4, false, "   " + kDash},
      {Json(-HUGE_VAL), 2, 0, false, kDash},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::fmt(c.value, c.prec, c.width, c.group), c.text) << c.text;
  // Unlike fmt, these helpers pad the value as it is: an integer gets no decimals, null reads
  // "None", and text longer than the width stays whole.
  EXPECT_EQ(ks::rjust(Json(7), 3), "  7");
  EXPECT_EQ(ks::ljust(Json(), 6), "None  ");
  EXPECT_EQ(ks::rjust(Json("abcdef"), 3), "abcdef");
}

// Time moves only when a test changes now, so the elapsed times are exact.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ks::StatusLine::Clock fn() {
    // The closure keeps a pointer to this clock, so the clock must outlive the status line; the
    // tests declare it first.
    return [this] { return now; };
  }
};

TEST(StatusLine, TextClockAndDrawing) {
  std::ostringstream out;
  FakeClock clock;
  ks::StatusLine line(out, clock.fn());
  EXPECT_EQ(line.text(), "[   0%  00:00 ]");
  // The percentage is cut, not rounded: 42.999 shows as 42.
  line.fraction = 0.42999;
  line.stepText = "ResNet-50 · CPU";
  line.attemptText = "attempt 2/5";
  clock.now += std::chrono::seconds(187);
  EXPECT_EQ(line.text(), "[  42%  03:07  ResNet-50 · CPU  attempt 2/5 ]");
  // Brings the total to 4500 seconds. Minutes run on past 59, so this reads 75:00 and not an hour
  // and a quarter.
  clock.now += std::chrono::seconds(75 * 60 - 187);
  // An empty part disappears together with the blanks that would separate it.
  line.attemptText.clear();
  line.fraction = 1.0;
  EXPECT_EQ(line.text(), "[ 100%  75:00  ResNet-50 · CPU ]");

  line.clear();
  EXPECT_EQ(out.str(), "") << "nothing to erase before the first draw";
  line.draw();
  // A permanent line erases the status, prints its text and then draws the status again below it.
  // Of the two clears that follow only the first writes anything, because after it nothing is
  // drawn.
  line.line("permanent");
  line.clear();
  line.clear();
  // Carriage return, then the terminal sequence that erases the whole line.
  const std::string erase = "\r\x1b[2K";
  const std::string shown = "[ 100%  75:00  ResNet-50 · CPU ]";
  EXPECT_EQ(out.str(), erase + shown + erase + "permanent\n" + erase + shown + erase);
}

// The target name is shorter than the label on purpose: the status line shows workload and target
// name, the printed step lines show the label.
Json stepMap(const std::string& phase, Json attempt, Json repeats) {
  return Json::object({{"label", "ResNet-50 · CPU · fp32"},
                       {"workload_name", "ResNet-50"},
                       {"target_name", "CPU"},
                       {"phase", phase},
                       {"attempt", attempt},
                       {"repeats", repeats}});
}

// A finished entry with three attempts and a passed gate. Tests change single keys of it, so a new
// value here shifts the expected text of several tests.
Json okEntry() {
  return Json::object({{"workload", "resnet50"},
                       {"target", "onnxruntime:cpu"},
                       {"role", "cpu"},
                       {"variant_id", "resnet50-fp32"},
                       {"stats", Json::object({{"ips", 123.456},
                                               {"median_ms", 8.1},
                                               {"tops", 0.5},
                                               {"gate_pass", true},
                                               {"fidelity_cos", 0.99996},
                                               {"attempts", Json::array({1, 2, 3})}})}});
}

TEST(StatusLine, ShortensTheStepSoTheLineFitsTheTerminal) {
  const std::string step = "Decoder-only LM prefill (synthetic) · CPU (ONNX Runtime)";
  // One column always stays free, so 87 columns hold the full text and 86 do not. The step gives
  // way first: at 40 columns 39 characters remain, the fixed parts take 30, and the step keeps 8
  // plus the ellipsis. At 30 columns there is no room for it and it is dropped; at 12 the line
  // itself is cut to 11 characters.
  const std::string full = "[   6%  00:03  " + step + "  attempt 1/5 ]";  // 86 characters
  struct Case {
    int columns;
    std::string want;
  } cases[] = {
      {120, full},
      {87, full},
      {86, "[   6%  00:03  Decoder-only LM prefill (synthetic) · CPU (ONNX Runtim…  attempt 1/5 ]"},
      {80, "[   6%  00:03  Decoder-only LM prefill (synthetic) · CPU (ONNX…  attempt 1/5 ]"},
      {40, "[   6%  00:03  Decoder-…  attempt 1/5 ]"},
      {30, "[   6%  00:03  attempt 1/5 ]"},
      {12, "[   6%  00:"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    FakeClock clock;
    ks::StatusLine line(out, clock.fn(), [&] { return c.columns; });
    line.fraction = 0.06;
    line.stepText = step;
    line.attemptText = "attempt 1/5";
    clock.now += std::chrono::seconds(3);
    EXPECT_EQ(line.text(), c.want) << c.columns;
    // textLength counts characters, not bytes; the middle dot and the ellipsis take several bytes
    // each.
    EXPECT_LT(ks::textLength(line.text()), static_cast<size_t>(c.columns)) << c.columns;
  }
}

TEST(ConsoleEvents, LinesWithoutAStatusLine) {
  std::ostringstream out, err;
  ks::Io io(out, err, false);
  auto cb = ks::consoleEvents(io, false, nullptr);
  // The index counts from 0 and is printed from 1.
  cb(ks::StepEvent(0, stepMap("measure", 1, 1)));  // before any plan the total is 0
  cb(ks::PlanEvent(Json::array({Json::object(), Json::object(), Json::object()})));
  cb(ks::StepEvent(1, stepMap("measure", 2, 5)));
  // The attempt is named for a measure step with several repeats, as in 2 of 5 above, but not
  // while preparing and not for 1 of 1.
  cb(ks::StepEvent(2, stepMap("prepare", 1, 5)));
  cb(ks::StepEvent(2, stepMap("box", 1, 1)));
  // Without a status line progress prints nothing. The next events cover a measured entry, one
  // with neither figures nor error, which reads "failed", and one whose error text stands alone.
  cb(ks::ProgressEvent(0.5));
  cb(ks::EntryEvent(okEntry()));
  cb(ks::EntryEvent(Json::object({{"stats", Json::object()}})));
  cb(ks::EntryEvent(Json::object({{"error", "worker crashed (signal 11)"}})));
  cb(ks::LogEvent("slow disk"));
  cb(ks::DoneEvent(Json::object()));
  EXPECT_EQ(out.str(),
            "[  1/0] ResNet-50 · CPU · fp32 …\n"
            "Planned 3 measurements.\n"
            "[  2/3] ResNet-50 · CPU · fp32 · attempt 2/5 …\n"
            "[  3/3] ResNet-50 · CPU · fp32 …\n"
            "[box] ResNet-50 · CPU · fp32 …\n"
            "        123.5 inf/s  8.10 ms  0.50 TOPS  cos 1.0000 (ok)  [median of 3]\n"
            "        failed\n"
            "        worker crashed (signal 11)\n");
  EXPECT_EQ(err.str(), "  note: slow disk\n");
  // With no status line the output holds no carriage return, so it stays readable in a file.
  EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST(ConsoleEvents, QuietKeepsNotesAndTheStatusLineFollowsSteps) {
  std::ostringstream out, err;
  ks::Io io(out, err, true);
  FakeClock clock;
  ks::StatusLine status(out, clock.fn());
  auto cb = ks::consoleEvents(io, true, &status);
  cb(ks::PlanEvent(Json::array({Json::object()})));
  cb(ks::StepEvent(0, stepMap("measure", 3, 5)));
  EXPECT_EQ(status.stepText, "ResNet-50 · CPU");
  EXPECT_EQ(status.attemptText, "attempt 3/5");
  // Remembers what was written so far, so that the next check sees only what the progress event
  // adds.
  std::string before = out.str();
  cb(ks::ProgressEvent(0.2));
  EXPECT_EQ(out.str().substr(before.size()), "\r\x1b[2K[  20%  00:00  ResNet-50 · CPU  attempt 3/5 ]");
  before = out.str();
  // Both values lie less than 0.005 above the drawn 0.2, the second by 0.0045. NaN must neither
  // draw nor replace the stored fraction.
  cb(ks::ProgressEvent(0.203));
  cb(ks::ProgressEvent(0.2045));
  cb(ks::ProgressEvent(std::nan("")));
  EXPECT_EQ(out.str(), before) << "a change under half a percent draws nothing";
  EXPECT_DOUBLE_EQ(status.fraction, 0.2);
  cb(ks::EntryEvent(okEntry()));
  cb(ks::LogEvent("shown even when quiet"));
  EXPECT_EQ(err.str(), "  note: shown even when quiet\n");
  cb(ks::DoneEvent(Json::object()));
  // The done event has to erase the status line, or it would stay on the terminal after the run.
  EXPECT_FALSE(status.drawn());
  EXPECT_EQ(out.str().find("inf/s"), std::string::npos);
}

TEST(ConsoleEvents, EntryLineForms) {
  // Starts from a fresh okEntry for each row, so changes do not carry over; the first list sets
  // keys of the entry, the second keys of its stats.
  auto with = [](std::initializer_list<std::pair<const char*, Json>> entryKeys,
                 std::initializer_list<std::pair<const char*, Json>> statKeys) {
    Json e = okEntry();
    for (const auto& [k, v] : entryKeys) e.set(k, v);
    for (const auto& [k, v] : statKeys) e["stats"].set(k, v);
    return ks::entryLines(e);
  };
  const std::string head = "        123.5 inf/s  8.10 ms  0.50 TOPS";
  // The closing bracket tells how far the figure can be relied on: a provisional attempt, a single
  // one, or the median of several. A missing attempt number reads as 1, and without a planned
  // count the "of" part is left out. A gate of false gives FAIL, null gives unverified. The
  // accelerator share appears for the npu role, where 97.5 rounds to 98, and not for the cpu role.
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> want;
  } cases[] = {
      {with({{"provisional", true}, {"attempt", 2}, {"attempts_planned", 5}}, {}),
       {head + "  cos 1.0000 (ok)  [attempt 2 of 5, provisional]"}},
      {with({{"provisional", true}}, {{"gate_pass", false}}), {head + "  cos 1.0000 (FAIL)  [attempt 1, provisional]"}},
      {with({{"single_attempt", "cannot count: one attempt"}}, {{"gate_pass", nullptr}}),
       {head + "  cos 1.0000 (unverified)  [can't count: not repeated]"}},
      {with({{"single_attempt", "screened"}}, {{"attempts", Json::array({1})}}),
       {head + "  cos 1.0000 (ok)  [not repeated: attempt 1 under the best variant]"}},
      {with({{"role", "npu"}, {"crashed_attempts", Json::array({Json::object({{"attempt", 2}, {"why", "SIGSEGV"}})})}},
            {{"placement", Json::object({{"accel_pct", 97.5}})}}),
       {head + "  98% on NPU  cos 1.0000 (ok)  [median of 3]", "        attempt 2 crashed: SIGSEGV"}},
      {with({}, {{"placement", Json::object({{"accel_pct", 40.0}})}}),
       {head + "  cos 1.0000 (ok)  [median of 3]"}},  // no residency for a CPU
  };
  for (const auto& c : cases) EXPECT_EQ(c.lines, c.want);
}

TEST(ConsoleEvents, Agreement) {
  // The wording follows the key that is present: a figure under eval, then the two forms of
  // fidelity_task, then the decibel value. Missing flip counts read as 0/0, and with no key at all
  // the dash takes the place of the number.
  struct Case {
    Json stats;
    std::string text;
  } cases[] = {
      {Json::object({{"eval", Json::object({{"mean_kl", 0.00123}, {"flips", 2}, {"n_decisive", 50}})}}),
       "KL 0.0012 · 2/50 flips"},
      {Json::object({{"eval", Json::object({{"mean_kl", 0.5}})}}), "KL 0.5000 · 0/0 flips"},
      {Json::object({{"eval", Json::object({{"miou", 0.8765}})}}), "mIoU 0.876"},  // 0.8765 is stored below the half
      {Json::object({{"eval", Json::object({{"token_cosine", 0.99}})}}), "token cos 0.9900"},
      {Json::object({{"eval", Json::object({{"mean_cosine", 0.95}})}}), "cos 0.9500"},
      {Json::object({{"fidelity_task", Json::array({"argmax_agree", 0.985})}}), "98.5% match"},
      {Json::object({{"fidelity_task", Json::array({"token_cos", 0.9})}}), "token cos 0.9000"},
      {Json::object({{"fidelity_db", 41.6}}), "fidelity 42 dB"},
      {Json::object(), "fidelity " + kDash + " dB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::agreement(c.stats), c.text);
}

TEST(JsonEvents, CompactObjectsOnePerLine) {
  std::ostringstream out;
  auto cb = ks::jsonEvents(out);
  cb(ks::PlanEvent(Json::array({Json::object(), Json::object()})));
  cb(ks::StepEvent(0, Json::object({{"label", "Kernel · CPU · fp32"}, {"attempt", 1}})));
  // Percentages are rounded and a repeated one is not written: 0.4 gives 0, 0.8 gives 1, and 1.1
  // gives 1 again, so three events make two lines.
  cb(ks::ProgressEvent(0.004));
  cb(ks::ProgressEvent(0.008));
  cb(ks::ProgressEvent(0.011));
  Json e = okEntry();
  e["stats"].set("tops", 2.0);
  e["stats"].set("ips", 1e-7);
  cb(ks::EntryEvent(e));
  // Absent fields are written as null so that each entry line has the same keys, while the error
  // key appears only when there is an error. The text "yes" is not the boolean true, so
  // provisional becomes false.
  cb(ks::EntryEvent(Json::object({{"workload", "w"}, {"error", "boom"}, {"provisional", "yes"}})));
  // Letters beyond ASCII go out as they are, without an escape.
  cb(ks::LogEvent("ü"));
  cb(ks::DoneEvent(Json::object()));
  EXPECT_EQ(out.str(),
            "{\"event\":\"plan\",\"steps\":2}\n"
            "{\"event\":\"step\",\"index\":0,\"label\":\"Kernel · CPU · fp32\",\"phase\":null,\"attempt\":1,"
            "\"repeats\":null}\n"
            "{\"event\":\"progress\",\"percent\":0}\n"
            "{\"event\":\"progress\",\"percent\":1}\n"
            "{\"event\":\"entry\",\"workload\":\"resnet50\",\"target\":\"onnxruntime:cpu\",\"variant_id\":\"resnet50-fp32\","
            "\"tops\":2.0,\"ips\":1e-7,\"gate_pass\":true,\"provisional\":false}\n"
            "{\"event\":\"entry\",\"workload\":\"w\",\"target\":null,\"variant_id\":null,\"tops\":null,\"ips\":null,"
            "\"gate_pass\":null,\"provisional\":false,\"error\":\"boom\"}\n"
            "{\"event\":\"log\",\"message\":\"ü\"}\n"
            "{\"event\":\"done\"}\n");
}

// The text is the shortest that reads back as the same double. Plain digits are used from 1e-6 up
// to 1e20, with ".0" on whole values; 1.5e-7 and 1e21 switch to an exponent.
TEST(JsonEvents, ShortestNumbers) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {{2.0, "2.0"},        {0.1, "0.1"},       {123.456, "123.456"}, {1e-6, "0.000001"},
               {1.5e-7, "1.5e-7"}, {1e20, "100000000000000000000.0"},     {1e21, "1e+21"},
               {-2.5, "-2.5"},     {0.0, "0.0"},        {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(ks::shortestNumber(c.x), c.text) << c.x;
}

}  // namespace
