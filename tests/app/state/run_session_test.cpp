// The run session: its pure functions with the worked examples, live events as a table of event
// sequences and expected home states and beats, and whole desktop runs through the engine host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

#include "app/state/home_model.h"
#include "app/state/host_fixture.h"
#include "app/state/run_session.h"
#include "app/state/state_colors.h"
#include "app/state/stores.h"
#include "core/sharing/outbox.h"

namespace kst {
namespace {

using ks::Json;
using ks::JsonArray;
using namespace ks::app;
// Separator between the segments of a line: a middle dot (two bytes in UTF-8) with two blanks on
// each side. The compact forms expected below use one blank on each side instead, so the two must
// not be swapped.
const std::string D = "  \xC2\xB7  ";

TEST(RunSessionText, ShortCutsTheFirstLineAt80Characters) {
  // The limit is inclusive: 80 characters come back unchanged and 81 is the first length that gets
  // cut.
  const std::string e80(80, 'e'), e81(81, 'e');
  EXPECT_EQ(_short(e80), e80);
  // A cut keeps 77 characters and adds one ellipsis character, so 81 characters become 78, not 80.
  EXPECT_EQ(_short(e81), std::string(77, 'e') + "\xE2\x80\xA6");
  std::string wide;
  // The string is 81 characters but 162 bytes. A cut after 77 bytes would keep 38 whole letters
  // and half of the 39th, which is what the expected value rules out.
  for (int i = 0; i < 81; ++i) wide += "\xC3\xA9";  // é, two bytes each
  std::string cut;
  for (int i = 0; i < 77; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(_short(wide), cut + "\xE2\x80\xA6") << "counted in characters, never cut inside one";
  EXPECT_EQ(_short("first\nsecond"), "first");
}

TEST(RunSessionText, ElapsedIsMinutesAndSeconds) {
  // Minutes are never carried into hours: 7540 s is 125 * 60 + 40, hence 125:40. Both parts are
  // padded to at least two digits.
  for (auto [s, text] : std::vector<std::pair<long, std::string>>{{0, "00:00"}, {65, "01:05"}, {187, "03:07"}, {7540, "125:40"}})
    EXPECT_EQ(elapsedText(s), text);
}

// The candidates are alternative wordings of one result. The vectors are compared position by
// position, so their order is part of the contract, and the plain base line comes last in each
// list.
TEST(RunSessionText, SettleCandidatesOfTheWorkedExamples) {
  // The base has two blanks after the name, while the compact third candidate has one, drops the
  // device label and rounds the change to a whole percent.
  const std::string base = "Kestrum  11.0 TOPS" + D + "GPU FP16";
  // History 12.0 then 10.0, new 11.0: not a best, +10.0 against the last.
  EXPECT_EQ(settleCandidates(false, 10.0, false, std::nullopt, "GPU FP16", 11.0),
            (std::vector<std::string>{base + D + "+10.0% vs prev", base + D + "+10.0%", "Kestrum 11.0 TOPS \xC2\xB7 +10%", base}));
  // History 10.0 and 9.0, new 11.0: a best, +22.2 against the last.
  const double delta = (11.0 - 9.0) / 9.0 * 100;
  // The change is 2 / 9 * 100 = 22.22, written with one decimal as +22.2%. For a best, the second
  // candidate gives up the number for the words "new best", and the third keeps only "best".
  EXPECT_EQ(settleCandidates(true, delta, false, std::nullopt, "GPU FP16", 11.0),
            (std::vector<std::string>{base + D + "+22.2%" + D + "best", base + D + "new best", "Kestrum 11.0 TOPS \xC2\xB7 best", base}));
  // With neither a change nor a label just two candidates remain: the partial line with its
  // reason, then without it.
  EXPECT_EQ(settleCandidates(false, std::nullopt, true, std::string("unstable"), std::nullopt, 3.0),
            (std::vector<std::string>{"Kestrum  3.0 TOPS  partial" + D + "unstable", "Kestrum  3.0 TOPS  partial"}));
  // An empty label counts as no label, so no dangling separator follows the score, and a single
  // candidate is left.
  EXPECT_EQ(settleCandidates(false, std::nullopt, false, std::nullopt, std::string(""), 3.0),
            std::vector<std::string>{"Kestrum  3.0 TOPS"});
  // -3.25 is exact in binary and lies halfway between two decimals, so the expected text shows the
  // tie going to the even digit, -3.2. Zero takes a plus sign.
  EXPECT_EQ(signedText(1, -3.25), "-3.2");
  EXPECT_EQ(signedText(1, 0), "+0.0");
}

TEST(RunSessionText, HeadlineWithoutAScoreSaysWhy) {
  // The peak value is null here, which reads as a test that did not run. The next record has a
  // peak object with nothing in it, which reads as a test that ran without a usable result, so the
  // two reasons must stay apart.
  Headline h = headline(Json::object({{"scores", Json::object({{"targets", Json::object({{"a", Json::object({{"peak", Json()}})}})}})}}));
  EXPECT_FALSE(h.tops);
  EXPECT_TRUE(h.partial);
  EXPECT_EQ(h.reason, std::optional<std::string>("peak test did not run"));
  h = headline(Json::object({{"scores", Json::object({{"targets", Json::object({{"a", Json::object({{"peak", Json::object()}})}})}})}}));
  EXPECT_EQ(h.reason, std::optional<std::string>("no peak result with verified math"));
  // A score that is not stable still gives its number: tops is set and "unstable" is only the
  // reason beside it. The label is put together from the role and the precision in capitals and
  // the tier, "large" becoming "large batch".
  h = headline(Json::object({{"comparable", true},
                             {"scores", Json::object({{"kestrum", Json::object({{"tops", 5.5}, {"role", "gpu"},
                                                                                 {"precision", "fp16"}, {"tier", "large"},
                                                                                 {"stable", false}})}})}}));
  EXPECT_EQ(h.tops, std::optional<double>(5.5));
  EXPECT_EQ(h.label, std::optional<std::string>("GPU FP16 \xC2\xB7 large batch"));
  EXPECT_EQ(h.reason, std::optional<std::string>("unstable"));
  EXPECT_TRUE(h.comparable);
}

// --- Live events, with a host that only records what it is asked ---

class NullHost : public EngineHost {
 public:
  // The reply is never called, so a run started on this host stays in its running phase. Tests
  // that need events pass them to the session's onEvent themselves.
  void run(const ks::RunConfig&, EventSink, StopTest, Reply<Json>) override {}
  void preview(const ks::RunConfig&, Reply<Preview>) override {}
  void keep(const Json&, std::function<void(KeepResult)>) override {}
  void writeReport(const Json&, const std::optional<ks::report::UploadState>&, std::function<void(std::optional<std::string>)>) override {}
  void installKeyStore(std::function<void(std::string)>) override {}
};

// A container whose environment, engine host and report opener are replaced, with lists of what
// the session sent out. The lambdas hold this object's address, so a fixture must stay where it
// was built. Members are destroyed in reverse order, so the subscription ends before the beat list
// it writes to and the container it listens to.
struct SessionFixture {
  ks::testing::TempDir temp;
  std::unique_ptr<ksui::Container> c;
  std::vector<Beat> beats;
  ksui::Subscription sub;
  std::vector<std::string> opened;
  explicit SessionFixture(std::shared_ptr<EngineHost> host, AppEnv env) {
    c = std::make_unique<ksui::Container>(std::vector<ksui::Override>{
        appEnvProvider.overrideWithValue(env), engineHostProvider.overrideWithValue(host),
        reportOpenerProvider.overrideWithValue([this](const std::string& p) { opened.push_back(p); })});
    // Beats are kept in the order they were sent, which is why tests can address them by index.
    sub = c->notifier(homeProvider).listenBeats([this](const Beat& b) { beats.push_back(b); });
  }
  // Reading the provider also has a side effect tests rely on: it sets up the session with its
  // start hook, so it has to happen before the controller's first press.
  RunSession& session() { return *c->read(runSessionProvider); }
  const HomeState& home() { return c->read(homeProvider); }
};

// Builds an event as the session receives it: the payload's fields sit beside "event" at the top
// level, not in an object of their own. The payload has to be a JSON object.
Json ev(const char* kind, Json payload) {
  Json e = Json::object({{"event", kind}});
  for (const auto& [k, v] : payload.asObject()) e.set(k, v);
  return e;
}

Json planOf(JsonArray steps) { return ev("plan", Json::object({{"steps", Json(std::move(steps))}})); }
// Only "net" has a display name that differs from its id, so an expected text with "Net" proves
// that the name was looked up and not copied from the id.
Json planStep(const char* workload, const char* kind, const char* target, const char* role, const char* unit) {
  Json s = Json::object({{"workload", workload}, {"workload_name", std::string(workload) == "net" ? "Net" : workload},
                         {"kind", kind}, {"target", target}, {"target_name", std::string("Name of ") + target}, {"role", role}});
  // A null unit leaves the key out altogether; that is the case in which the session has to fall
  // back to the role.
  if (unit) s.set("unit", unit);
  return s;
}
// Unlike a plain event, an entry keeps its fields one level down, under "entry".
Json entryOf(Json fields) { return ev("entry", Json::object({{"entry", std::move(fields)}})); }

// One row of the table: events that prepare the session, events under test, and a check that gets
// the home state, the beats and the session as they are after the last event.
struct HomeCase {
  const char* name;
  std::vector<Json> setup;  // beats of these are not checked
  std::vector<Json> events;
  std::function<void(const HomeState&, const std::vector<Beat>&, RunSession&)> check;
};

// Each case on a fresh session: its setup events, then its events, whose beats and home state it checks.
void expectHomeStates(const std::vector<HomeCase>& cases) {
  for (const HomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and container for each case, so that neither state nor files of an earlier case
    // can make a later one pass.
    ks::testing::TempDir t;
    SessionFixture f(std::make_shared<NullHost>(), appEnvAt(t.path()));
    RunSession& r = f.session();
    for (const Json& e : c.setup) r.onEvent(e);
    // Dropping the setup's beats makes index 0 the first beat caused by the events under test.
    f.beats.clear();
    for (const Json& e : c.events) r.onEvent(e);
    c.check(f.home(), f.beats, r);
  }
}

TEST(RunSessionEvents, EventSequencesGiveTheirHomeStates) {
  // Two steps on two units: one names its unit "gpu#1", the other has none. Most cases below look
  // up names and targets from this plan.
  const Json plan = planOf({planStep("peak_fp16", "peak", "o:gpu", "gpu", "gpu#1"), planStep("net", "network", "o:cpu", "cpu", nullptr)});
  // Filled so that each optional segment of the telemetry line has something to show: 12.345
  // becomes 12.35 TOPS, 99.6 becomes 100% on GPU, and an argmax agreement of 0.975 becomes 97.5%
  // match.
  const Json stats3 = Json::object({{"tops", 12.345}, {"median_ms", 10.0}, {"attempts", Json::array({1, 2, 3})},
                                    {"placement", Json::object({{"accel_pct", 99.6}})}, {"gate_pass", false},
                                    {"fidelity_task", Json::array({"argmax_agree", 0.975})}});
  expectHomeStates({
      {"a progress of 0.42 is a progress beat of 42", {}, {ev("progress", Json::object({{"fraction", 0.42}}))},
       [](const HomeState&, const std::vector<Beat>& b, RunSession&) {
         // Asserted before the access, because indexing an empty vector would be undefined. One
         // progress event gives exactly one beat, with the fraction turned into percent.
         ASSERT_EQ(b.size(), 1u);
         EXPECT_DOUBLE_EQ(std::get<ProgressBeat>(b[0]).percent, 42);
       }},
      {"plan and steps: units grouped, a step without a unit uses its role",
       {plan}, {ev("step", Json::object({{"step", planStep("net", "network", "o:cpu", "cpu", nullptr)}})),
        ev("step", Json::object({{"step", planStep("peak_fp16", "peak", "o:gpu", "gpu", "gpu#1")}}))},
       [](const HomeState& s, const std::vector<Beat>&, RunSession& r) {
         EXPECT_EQ(r.targetUnits().at("o:cpu"), "cpu");
         // The plan says "gpu#1", but the unit is kept under its group name "gpu".
         EXPECT_EQ(r.targetUnits().at("o:gpu"), "gpu");
         // The steps arrive in the opposite order to the plan, so the active unit, processor and
         // model prove that the latest step event decides, not the position in the plan.
         EXPECT_EQ(s.activeUnit, std::optional<std::string>("gpu"));
         EXPECT_EQ(s.processor, "Name of o:gpu");
         EXPECT_EQ(s.model, "peak_fp16");
         // The rows come from the plan, one for each workload, and do not grow with the step
         // events.
         EXPECT_EQ(s.rows.size(), 2u);
       }},
      {"a repeated plan changes nothing", {plan}, {plan},
       [](const HomeState&, const std::vector<Beat>& b, RunSession&) { EXPECT_TRUE(b.empty()); }},
      {"a provisional later attempt titles the attempt and posts nothing",
       {plan}, {entryOf(Json::object({{"workload", "net"}, {"kind", "network"}, {"target", "o:cpu"}, {"role", "cpu"},
                                    {"precision", "fp32"}, {"provisional", true}, {"attempt", 2}, {"attempts_planned", 5},
                                    {"stats", Json::object({{"tops", 1.0}, {"median_ms", 9.87}})}}))},
       [](const HomeState& s, const std::vector<Beat>&, RunSession&) {
         // The title needs both numbers: attempt 2 and 5 planned. Without the planned count it
         // ends in MORE TO COME, as a case of the next test shows.
         EXPECT_EQ(s.lastTitle, "LAST RESULT \xC2\xB7 ATTEMPT 2 OF 5");
         // Precision follows the size of the time: 9.87 keeps two decimals here, while the 10.0 of
         // the next case has one.
         EXPECT_EQ(s.telemetry.front(), "Net \xC2\xB7 CPU fp32  1.00 TOPS  \xC2\xB7  9.87 ms");
         EXPECT_EQ(s.telemetryName, "Net") << "the row's display name, what a narrow line may shorten";
         // A provisional result reaches the telemetry line but not the chart, whose values stay
         // those of final entries.
         EXPECT_TRUE(s.stats.empty());
       }},
      {"a final peak entry of 3 attempts: median title, Peak fp16, every segment, posted though the gate failed",
       {plan}, {entryOf(Json::object({{"workload", "peak_fp16"}, {"kind", "peak"}, {"target", "o:gpu"}, {"role", "gpu"},
                                    {"precision", "fp16"}, {"variant_id", "v"}, {"validated", true},
                                    {"crashed_attempts", Json::array({Json::object({{"attempt", 2}})})}, {"stats", stats3}}))},
       [&D = D](const HomeState& s, const std::vector<Beat>& b, RunSession&) {
         // The 3 is the length of the attempts array in the stats, not a field of the entry.
         EXPECT_EQ(s.lastTitle, "LAST RESULT \xC2\xB7 MEDIAN OF 3 ATTEMPTS");
         // A single crashed attempt is named by its number; two or more are only counted. The
         // failed gate adds "accuracy FAIL" without removing the measured values.
         EXPECT_EQ(s.telemetry.front(), "Peak fp16 \xC2\xB7 GPU fp16  12.35 TOPS" + D + "10.0 ms" + D + "100% on GPU" + D +
                                            "accuracy FAIL" + D + "attempt 2 crashed" + D + "97.5% match");
         // Six lines, as many as the first one has segments. The first holds all of them.
         EXPECT_EQ(s.telemetry.size(), 6u);
         EXPECT_EQ(s.telemetryName, "Peak fp16");
         EXPECT_EQ(s.telemetryColor, std::optional<ksui::Color>(unitColor("gpu")));
         EXPECT_FALSE(s.telemetryLoading);
         EXPECT_EQ(std::get<FlashBeat>(b.at(0)).key, "telemetry");
         // The gate decides about the chart only: the same entry has just flashed and filled the
         // telemetry line, yet its cell stays empty.
         EXPECT_EQ(s.stats.find({"peak", "gpu"}), nullptr) << "the scoring rules leave out a failed gate";
       }},
      {"a final eligible network entry is posted into its chart cell",
       {plan}, {entryOf(Json::object({{"workload", "net"}, {"kind", "network"}, {"target", "o:cpu"}, {"role", "cpu"},
                                      {"precision", "int8"}, {"variant_id", "v"},
                                      {"stats", Json::object({{"tops", 2.5}, {"ips", 100.0}, {"gate_pass", true}})}}))},
       [](const HomeState& s, const std::vector<Beat>& b, RunSession&) {
         // An assertion and not an expectation, so the cell's text is not asked for when the cell
         // is missing.
         ASSERT_NE(s.stats.find({"net", "cpu"}), nullptr);
         EXPECT_EQ(s.valueText({"net", "cpu"}), "2.50 int8");
         EXPECT_TRUE(std::holds_alternative<BurstBeat>(b.at(1))) << "after the telemetry flash";
       }},
      {"a failed entry is one grey line ending in its error, or failed",
       {plan, ev("step", Json::object({{"step", planStep("net", "network", "o:cpu", "cpu", nullptr)}}))},
       {entryOf(Json::object({{"workload", "net"}, {"kind", "network"}, {"target", "o:cpu"}, {"role", "cpu"}, {"error", "boom"}})),
        entryOf(Json::object({{"workload", "net"}, {"kind", "network"}, {"target", "o:x"}, {"role", "cpu"}}))},
       [&D = D](const HomeState& s, const std::vector<Beat>& b, RunSession&) {
         // Each failed entry replaces the whole telemetry, so only the second is left. No step has
         // named target o:x, so its raw id is shown, and without an error text the line ends in
         // "failed".
         EXPECT_EQ(s.telemetry, std::vector<std::string>{"Net" + D + "o:x" + D + "failed"});
         EXPECT_EQ(s.telemetryName, "Net");
         EXPECT_EQ(s.telemetryColor, std::optional<ksui::Color>(kMutedColor));
         // Counted from the end: the beat before the last. If it were no flash, std::get would
         // throw and the test would fail there.
         const auto& first = std::get<FlashBeat>(b.at(b.size() - 2));
         EXPECT_EQ(first.to, kMutedColor);
       }},
  });
}

TEST(RunSessionEvents, EachLandedEntryGivesItsTitleAndTelemetryLine) {
  // Texts as Python writes them: python3 -c "print(f'{0.99849:.3f}', f'{2.5:.2f}', f'{0.5:.3f}')" -> 0.998 2.50 0.500
  const std::string M = " \xC2\xB7 ";
  // The entry goes in alone, without a plan or a step before it, so the expected line begins with
  // the id "net" and not with a display name.
  struct Case {
    const char* name;
    Json entry;
    std::string title;
    std::string line;  // the first telemetry line
    // Empty when the entry had nothing to show and the line, with its colour, was left alone.
    std::optional<ksui::Color> colour;
  };
  const std::vector<Case> cases = {
      {"a provisional first attempt: more to come",
       Json::object({{"workload", "net"}, {"target", "o:cpu"}, {"role", "cpu"}, {"provisional", true}, {"attempt", 1},
                     {"stats", Json::object({{"tops", 1.0}})}}),
       "LAST RESULT \xC2\xB7 ATTEMPT 1, MORE TO COME", "net" + M + "CPU  1.00 TOPS", unitColor("cpu")},
      {"crashed attempts counted, a task fidelity that is no argmax is a cosine",
       Json::object({{"workload", "net"}, {"target", "o:gpu"}, {"role", "gpu"},
                     {"crashed_attempts", Json::array({Json::object({{"attempt", 2}}), Json::object({{"attempt", 3}})})},
                     {"stats", Json::object({{"median_ms", 2.5}, {"fidelity_task", Json::array({"cos_task", 0.99849})}})}}),
       "LAST RESULT", "net" + M + "GPU  2.50 ms" + D + "2 attempts crashed" + D + "cos 0.998", unitColor("gpu")},
      {"an unknown role names itself; a task fidelity without a number gives way to the cosine",
       Json::object({{"workload", "net"}, {"target", "o:x"}, {"role", "xpu"},
                     {"stats", Json::object({{"attempts", Json::array({1, 2})}, {"fidelity_task", Json::array({"argmax_agree", "n/a"})},
                                             {"fidelity_cos", 0.5}})}}),
       "LAST RESULT \xC2\xB7 MEDIAN OF 2 ATTEMPTS", "net" + M + "xpu  cos 0.500", kMutedColor},
      {"no role and no unit: a question mark",
       Json::object({{"workload", "net"}, {"target", "o:y"}, {"stats", Json::object({{"tops", 3.0}})}}), "LAST RESULT",
       "net" + M + "?  3.00 TOPS", kMutedColor},
      {"stats with nothing to show keep the line that was there",
       Json::object({{"workload", "net"}, {"target", "o:cpu"}, {"role", "cpu"}, {"stats", Json::object({{"ips", 5.0}})}}),
       "LAST RESULT", "no runs yet", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ks::testing::TempDir t;
    SessionFixture f(std::make_shared<NullHost>(), appEnvAt(t.path()));
    // Start values that differ from each expected result, so an event that leaves the title or the
    // loading flag untouched fails. This matters most in the last case, where title and flag must
    // change although the line does not.
    f.c->notifier(homeProvider).set({.lastTitle = std::string("before"), .telemetryLoading = true});
    // The wrapped entry is the only event of the case, so whatever the home state shows apart from
    // the start values comes from it.
    f.session().onEvent(entryOf(c.entry));
    EXPECT_EQ(f.home().lastTitle, c.title);
    ASSERT_FALSE(f.home().telemetry.empty());
    EXPECT_EQ(f.home().telemetry.front(), c.line);
    EXPECT_EQ(f.home().telemetryColor, c.colour);
    EXPECT_FALSE(f.home().telemetryLoading);
  }
}

TEST(RunSessionEvents, AFailedEntryNamesItsTargetByTheStepsName) {
  ks::testing::TempDir t;
  SessionFixture f(std::make_shared<NullHost>(), appEnvAt(t.path()));
  RunSession& r = f.session();
  r.onEvent(planOf({planStep("net", "network", "o:cpu", "cpu", nullptr)}));
  // The step carries target_name, from which the failed entry below takes "Name of o:cpu" in place
  // of the id.
  r.onEvent(ev("step", Json::object({{"step", planStep("net", "network", "o:cpu", "cpu", nullptr)}})));
  r.onEvent(entryOf(Json::object({{"workload", "net"}, {"kind", "network"}, {"target", "o:cpu"}, {"role", "cpu"}, {"error", "boom"}})));
  EXPECT_EQ(f.home().telemetry, std::vector<std::string>{"Net" + D + "Name of o:cpu" + D + "boom"});
  // This entry has neither a target nor an error, so both fallback words appear in one line:
  // "target" and "failed".
  r.onEvent(entryOf(Json::object({{"workload", "net"}, {"role", "cpu"}})));
  EXPECT_EQ(f.home().telemetry, std::vector<std::string>{"Net" + D + "target" + D + "failed"}) << "no target at all";
}

// --- Whole desktop runs through the engine host and real workers ---

using Knobs = std::map<std::string, std::string>;

// The real host, and what its last run answered: the session discards a stopped run, so only this
// shows how the driver ended it.
class RecordingHost : public EngineHost {
 public:
  // Takes over the real host and stands in front of it. Every call is passed on, so the session
  // behaves as it would without the recorder.
  explicit RecordingHost(std::shared_ptr<EngineHost> inner) : inner_(std::move(inner)) {}
  struct Seen {
    // Stays empty while a run is going on and after one that answered with a failure.
    std::optional<Json> record;
    size_t planned = 0;  // steps of the last plan event
  };
  // Shared with the callbacks, which may answer after this host is gone.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  void run(const ks::RunConfig& config, EventSink onEvent, StopTest shouldStop, Reply<Json> done) override {
    // Cleared before the inner run begins, so a record found afterwards cannot come from an
    // earlier run.
    seen->record.reset();
    inner_->run(
        config,
        [seen = seen, onEvent](const Json& e) {
          // Counted before the event is passed on, so the number is already there if the session
          // reacts to the plan at once. The type test guards asArray against a plan without steps.
          if (e.get("event") == Json("plan") && e.get("steps").isArray()) seen->planned = e.get("steps").asArray().size();
          onEvent(e);
        },
        std::move(shouldStop),
        [seen = seen, done](Outcome<Json> o) {
          // The record is copied before the outcome is moved into the session's callback. In the
          // other order it would be read from a moved-from object.
          if (o.ok()) seen->record = o.value();
          done(std::move(o));
        });
  }
  void preview(const ks::RunConfig& c, Reply<Preview> done) override { inner_->preview(c, std::move(done)); }
  void keep(const Json& r, std::function<void(KeepResult)> done) override { inner_->keep(r, std::move(done)); }
  void writeReport(const Json& r, const std::optional<ks::report::UploadState>& u,
                   std::function<void(std::optional<std::string>)> done) override {
    inner_->writeReport(r, u, std::move(done));
  }
  void installKeyStore(std::function<void(std::string)> done) override { inner_->installKeyStore(std::move(done)); }

 private:
  std::shared_ptr<EngineHost> inner_;
};

// A whole app without its window: real host, recorder and session on one set of folders. The host
// fixture is declared first and so destroyed last, after the session and the recorder that use its
// folders.
struct DesktopRun {
  HostFixture host;
  std::shared_ptr<RecordingHost> recorder;
  std::unique_ptr<SessionFixture> f;
  explicit DesktopRun(std::map<std::string, std::string> knobs = {}, std::string exeDir = KS_BIN_DIR) {
    ::setenv("KSUI_TEST_MODE", "1", 1);
    host.allowSharing();
    // The host gets the knobs as the test gave them; the worker path is added only afterwards, to
    // the copy that goes into the environment.
    recorder = std::make_shared<RecordingHost>(host.host(knobs, std::move(exeDir)));
    // Only filled in when absent, so a test can name a worker that does not exist and have that
    // path kept.
    if (!knobs.count("KESTRUM_WORKER")) knobs["KESTRUM_WORKER"] = host.worker.string();
    f = std::make_unique<SessionFixture>(recorder, host.env(knobs));
    f->session();  // installs the start hook
  }
  RunController& controller() { return f->c->notifier(runControllerProvider); }
  // One attempt per step and short loops, so that a benchmark run of the fake takes a moment.
  void shortRuns() {
    // The hook changes the configuration of each later start, so it has to be set before the
    // press.
    f->session().tuneConfig = [](ks::RunConfig& c) {
      c.repeats = 1;
      c.measure.minIters = 5;
      c.measure.warmupIters = 1;
      c.repeatSeconds = 0.01;
      c.networkSeconds = 0.01;
    };
  }
  // Waits for the end of a run and returns false on a timeout instead of failing, so callers have
  // to assert the result.
  bool runToEnd(double seconds = 120) {
    const auto& phase = [&] { return f->c->read(runControllerProvider).phase; };
    // Both phases must be over, because a stopped run passes through stopping before it reaches
    // stopped. The busy flag is waited for as well, since the phase alone does not tell whether
    // the controller has finished its work.
    return pumpUntil([&] { return phase() != RunPhase::running && phase() != RunPhase::stopping && !controller().busy; }, seconds);
  }
};

TEST(RunSessionRuns, ACompleteRunIsSavedQueuedReportedAndOpened) {
  DesktopRun run(Knobs{{"KESTRUM_BACKENDS", "fake"}, {"KESTRUM_SECONDS", "0.01"}});
  run.shortRuns();
  bool settled = false;
  // Set before the press, so the call cannot come before anyone listens for it.
  run.f->session().onUploadSettled = [&] { settled = true; };
  ASSERT_EQ(run.controller().press(), PressOutcome::started);
  ASSERT_TRUE(run.runToEnd());
  // A second wait is needed because the upload may settle after the run has reached its end phase.
  ASSERT_TRUE(pumpUntil([&] { return settled; }, 40));
  const HomeState& s = run.f->home();
  EXPECT_EQ(run.f->c->read(runControllerProvider).phase, RunPhase::complete);
  ASSERT_TRUE(s.progressText);
  EXPECT_TRUE(std::regex_match(*s.progressText, std::regex("Complete  \xC2\xB7  [0-9]{2}:[0-9]{2}"))) << *s.progressText;
  EXPECT_EQ(s.model, "Run complete");
  EXPECT_EQ(s.targetTitle, "KESTRUM SCORE");
  ASSERT_TRUE(s.reportPath);
  EXPECT_TRUE(fs::is_regular_file(*s.reportPath));
  // Comparing the whole list proves two things: the opener was called once, and with the same path
  // the home screen shows.
  EXPECT_EQ(run.f->opened, std::vector<std::string>{*s.reportPath});
  EXPECT_EQ(run.f->c->read(historyProvider).size(), 1u) << "the history reloaded with the new row";
  EXPECT_FALSE(fs::is_empty(run.host.data / "results"));
  EXPECT_EQ(ks::pendingSubmissions(run.host.data).size(), 1u) << "signed and queued";
  EXPECT_EQ(s.uploadNote, std::optional<std::string>("queued")) << "a dev build without a results server keeps it queued";
  // The beats are searched without regard to their order or number; it is enough that the trend
  // rose and that progress reached 100 at some point.
  bool trendRise = false, progress100 = false;
  for (const Beat& b : run.f->beats) {
    trendRise = trendRise || std::holds_alternative<TrendRiseBeat>(b);
    if (auto p = std::get_if<ProgressBeat>(&b)) progress100 = progress100 || p->percent == 100;
  }
  EXPECT_TRUE(trendRise);
  EXPECT_TRUE(progress100);
}

TEST(RunSessionRuns, TheReportIsNotOpenedWhenTheUserOrTheKnobSaysNo) {
  // Two independent ways to say no: a knob in the environment and a stored setting. Each is tested
  // with the other left alone, so neither can hide that its counterpart has no effect.
  for (bool byKnob : {true, false}) {
    SCOPED_TRACE(byKnob ? "KESTRUM_NO_BROWSER" : "open_report false");
    std::map<std::string, std::string> knobs = {{"KESTRUM_BACKENDS", "fake"}, {"KESTRUM_SECONDS", "0.01"}};
    if (byKnob) knobs["KESTRUM_NO_BROWSER"] = "1";
    DesktopRun run(knobs);
    run.shortRuns();
    // Goes through the settings notifier before the press, so the run finds it in place when it
    // ends.
    if (!byKnob) run.f->c->notifier(settingsProvider).set("open_report", Json(false));
    bool settled = false;
    run.f->session().onUploadSettled = [&] { settled = true; };
    ASSERT_EQ(run.controller().press(), PressOutcome::started);
    ASSERT_TRUE(run.runToEnd());
    ASSERT_TRUE(pumpUntil([&] { return settled; }, 40));
    EXPECT_TRUE(run.f->home().reportPath) << "still shown on the home screen";
    EXPECT_TRUE(run.f->opened.empty());
  }
}

TEST(RunSessionRuns, AStopDuringTheRunDiscardsIt) {
  DesktopRun run(Knobs{{"KESTRUM_BACKENDS", "fake"}, {"KESTRUM_SECONDS", "0.01"}});
  run.shortRuns();
  // Every timed loop waits for the worker's stop flag: the run can only end because the stop
  // travelled from the button through the driver to the worker.
  ::setenv("KS_FAKE_BACKEND", R"({"targets": ["cpu", "igpu"], "stall": "timed"})", 1);
  // An active unit means that a step has begun, so the stop lands inside a measurement and not
  // before the run. The listener runs on each change of the home state, so the stop may be
  // requested more than once. The subscription is held in a variable to keep it alive until the
  // test ends.
  auto sub = run.f->c->listen(homeProvider, std::function<void(const HomeState*, const HomeState&)>(
                                                [&](const HomeState*, const HomeState& s) {
                                                  if (s.activeUnit) run.controller().requestStop();
                                                }));
  ASSERT_EQ(run.controller().press(), PressOutcome::started);
  ASSERT_TRUE(run.runToEnd());
  EXPECT_EQ(run.f->c->read(runControllerProvider).phase, RunPhase::stopped);
  EXPECT_EQ(run.f->home().progressText, std::optional<std::string>("Stopped" + D + "partial run discarded"));
  EXPECT_FALSE(fs::exists(run.host.data / "results")) << "no record was kept";
  // The title of a finished result would begin with LAST RESULT; after a discarded run it is back
  // to the words for the stored run.
  EXPECT_EQ(run.f->home().lastTitle, "LAST RUN");
  ::setenv("KS_FAKE_BACKEND", kFakeTargets, 1);
  const RecordingHost::Seen& seen = *run.recorder->seen;
  ASSERT_TRUE(seen.record) << "the driver answered a record";
  EXPECT_EQ(seen.record->get("stopped"), Json(true)) << "the driver heard the stop";
  const Json entries = seen.record->get("entries");
  // Makes sure a plan was seen, without which the comparison with the number of entries would say
  // nothing.
  EXPECT_GT(seen.planned, 0u);
  // A record stopped before its first entry may have no array, which counts as 0 entries.
  EXPECT_LT(entries.isArray() ? entries.asArray().size() : 0, seen.planned) << "the run ended before its plan";
}

// ISO local time with milliseconds (and microseconds when not zero), two blanks, the text.
const std::regex kLogStamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}([0-9]{3})?  ");

TEST(RunSessionRuns, AMissingWorkerFailsTheRunWithALoggedLine) {
  // Used only for its temporary folder, in which nothing is called "gone". Together with the
  // nonexistent program folder this leaves no place where a worker could be found.
  HostFixture probe;
  DesktopRun run(Knobs{{"KESTRUM_BACKENDS", "fake"}, {"KESTRUM_WORKER", (probe.temp.path() / "gone").string()}}, "/nonexistent");
  ASSERT_EQ(run.controller().press(), PressOutcome::started);
  ASSERT_TRUE(run.runToEnd());
  EXPECT_EQ(run.f->c->read(runControllerProvider).phase, RunPhase::failed);
  EXPECT_EQ(run.f->home().progressText,
            std::optional<std::string>("Run failed" + D + "measurement worker (kestrum-worker or kestrum-cli) not found next to the app"));
  const fs::path log = run.host.data / "last_error.txt";
  EXPECT_EQ(run.f->home().errorLog, std::optional<std::string>(log.string()));
  // Kept in a variable because the match refers to positions inside this string and must not
  // outlive it.
  const std::string text = readText(log);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, kLogStamp)) << text;
  // The search would accept a stamp anywhere in the text, so this pins it to the very start of the
  // log.
  EXPECT_EQ(m.position(0), 0);
  // All that follows the stamp is compared, including the empty line that closes the log entry.
  EXPECT_EQ(text.substr(m.length(0)), "run failed: measurement worker (kestrum-worker or kestrum-cli) not found next to the app\n\n");
}

TEST(RunSessionRuns, EveryMeasurementFailingEndsWithTheEntriesLogged) {
  DesktopRun run(Knobs{{"KESTRUM_BACKENDS", "fake"}, {"KESTRUM_SECONDS", "0.01"}});
  // With one target and each timed loop answering an error, no entry of the run can succeed, which
  // is a different ending from a run that breaks off.
  run.shortRuns();
  ::setenv("KS_FAKE_BACKEND", R"({"targets": ["cpu"], "fail": {"timed_loop": {"status": 1, "message": "no loop"}}})", 1);
  ASSERT_EQ(run.controller().press(), PressOutcome::started);
  ASSERT_TRUE(run.runToEnd());
  ::setenv("KS_FAKE_BACKEND", kFakeTargets, 1);
  EXPECT_EQ(run.f->c->read(runControllerProvider).phase, RunPhase::failed);
  EXPECT_EQ(run.f->home().progressText, std::optional<std::string>("No measurement succeeded" + D + "see last_error.txt"));
  const std::string text = readText(run.host.data / "last_error.txt");
  // The stamped line holds the heading, and the failures follow, indented by two blanks, with
  // workload and target. Only the start of the first is checked, not the worker's wording.
  EXPECT_NE(text.find("  no measurement succeeded:\n  peak_fp32 on fake:cpu: "), std::string::npos) << text;
  // A run without a single success leaves no record, so not even the folder is made.
  EXPECT_FALSE(fs::exists(run.host.data / "results"));
}

TEST(RunSessionRuns, TermsNotAcceptedStartNothing) {
  DesktopRun run;
  // A null value stands for terms that were not accepted.
  run.f->c->notifier(settingsProvider).set("terms_accepted", Json());
  EXPECT_EQ(run.controller().press(), PressOutcome::ignored);
  // The press is answered as ignored, yet the phase does not stay idle: the controller shows a
  // failed start.
  EXPECT_EQ(run.f->c->read(runControllerProvider).phase, RunPhase::failed);
}

// Answers every run with the failure it holds.
class FailingHost : public NullHost {
 public:
  // Has to be set before the press. It is read when the queued answer runs, not when the run is
  // asked for.
  std::exception_ptr failure;
  void run(const ks::RunConfig&, EventSink, StopTest, Reply<Json> done) override {
    // Posted to the main queue and not called directly, so the press returns as started first and
    // the failure arrives while the test pumps the queue. The task uses this object's address, so
    // the host must live until it has run.
    UiQueue::main().post([this, done] { done(Outcome<Json>(failure)); });
  }
};

TEST(RunSessionRuns, AFailedRunShowsItsNoteLogsItAndDropsTheJournal) {
  ::setenv("KSUI_TEST_MODE", "1", 1);
  // The cut after 77 characters falls inside the second word: 60 a's, the blank and 16 b's remain,
  // which shows that the text is not cut back to a word boundary.
  const std::string longLine = std::string(60, 'a') + " " + std::string(39, 'b');  // 100 characters
  struct Case {
    const char* name;
    std::exception_ptr failure;
    // Whether the environment names a workload folder. It selects between the two file-system
    // notes.
    bool pack;
    std::string note;
  };
  // The file-system errors carry a path and a system error, which the standard exception normally
  // puts into its what() text. The expected notes contain only the message itself or the fixed
  // sentence, so what() cannot simply be copied.
  const std::vector<Case> cases = {
      {"a file-system failure with a pack: its own message, without path or system text",
       std::make_exception_ptr(fs::filesystem_error("cannot read the pack index", fs::path("/pack/index.json"),
                                                    std::make_error_code(std::errc::permission_denied))),
       true, "Run failed" + D + "cannot read the pack index"},
      {"a file-system failure without a pack",
       std::make_exception_ptr(fs::filesystem_error("no workload pack installed", fs::path("workloads"),
                                                    std::make_error_code(std::errc::no_such_file_or_directory))),
       false, "No workload pack installed"},
      {"any other failure: its first line, cut to 77 characters and an ellipsis",
       std::make_exception_ptr(std::runtime_error(longLine + "\nsecond line")), true,
       "Run failed" + D + longLine.substr(0, 77) + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ks::testing::TempDir t;
    // Written to the folder before the container exists, so the settings are already accepted when
    // they are first read.
    ks::setSetting("terms_accepted", Json(ks::kTermsVersion), t.path());
    AppEnv env = appEnvAt(t.path());
    if (c.pack) env.workloadsDir = (t.path() / "pack").string();
    auto host = std::make_shared<FailingHost>();
    host->failure = c.failure;
    SessionFixture f(host, env);
    f.session();
    const fs::path journal = t.path() / "run_in_progress.json";
    // The unnamed stream is closed at the end of the statement, so the journal is complete on disk
    // before the press.
    std::ofstream(journal) << "{}";
    RunController& rc = f.c->notifier(runControllerProvider);
    ASSERT_EQ(rc.press(), PressOutcome::started);
    ASSERT_TRUE(pumpUntil([&] { return f.c->read(runControllerProvider).phase != RunPhase::running; }, 30));
    EXPECT_EQ(f.c->read(runControllerProvider).phase, RunPhase::failed);
    EXPECT_EQ(f.home().progressText, std::optional<std::string>(c.note));
    EXPECT_EQ(f.home().model, "Idle");
    // A journal left behind would offer a run for resuming that has already failed.
    EXPECT_FALSE(fs::exists(journal)) << "the journal file is cleared";
    ASSERT_EQ(f.home().errorLog, std::optional<std::string>((t.path() / "last_error.txt").string()));
    EXPECT_NE(readText(t.path() / "last_error.txt").find("  run failed: "), std::string::npos);
  }
}

TEST(RunSessionRuns, AJournalWhoseConfigurationCannotBeReadStartsNothing) {
  ::setenv("KSUI_TEST_MODE", "1", 1);
  ks::testing::TempDir t;
  ks::setSetting("terms_accepted", Json(ks::kTermsVersion), t.path());
  SessionFixture f(std::make_shared<NullHost>(), appEnvAt(t.path()));
  const fs::path journal = t.path() / "run_in_progress.json";
  // This configuration has only one of its fields, too little to rebuild a run from, so the
  // failure comes while starting and before the host is asked.
  f.session().takeJournal(Json::object({{"config", Json::object({{"quick", true}})}}));
  std::ofstream(journal) << "{}";
  // The start is refused at once, so there is no queue to pump before checking the phase, the note
  // and the log.
  EXPECT_EQ(f.c->notifier(runControllerProvider).press(), PressOutcome::ignored);
  EXPECT_EQ(f.c->read(runControllerProvider).phase, RunPhase::failed);
  EXPECT_EQ(f.home().progressText, std::optional<std::string>("Could not resume the interrupted run"));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_NE(readText(t.path() / "last_error.txt").find("  run failed: "), std::string::npos);
  // The journal was taken: the next press runs the normal configuration.
  EXPECT_EQ(f.c->notifier(runControllerProvider).press(), PressOutcome::started);
}

TEST(RunSessionRuns, ALogThatCannotBeWrittenStillGoesToStandardError) {
  ::setenv("KSUI_TEST_MODE", "1", 1);
  ks::testing::TempDir t;
  ks::setSetting("terms_accepted", Json(ks::kTermsVersion), t.path());
  // Opening a folder for writing fails whatever rights the user has, so the test does not depend
  // on file permissions.
  fs::create_directories(t.path() / "last_error.txt");  // a folder where the file should go
  auto host = std::make_shared<FailingHost>();
  host->failure = std::make_exception_ptr(std::runtime_error("worker lost"));
  SessionFixture f(host, appEnvAt(t.path()));
  f.session();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(f.c->notifier(runControllerProvider).press(), PressOutcome::started);
  // Kept as a value and asserted later: an assertion here would leave the test while standard
  // error is still being captured.
  const bool ended = pumpUntil([&] { return f.c->read(runControllerProvider).phase != RunPhase::running; }, 30);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  // The same text as in the log file, but it ends with one line break here.
  EXPECT_NE(err.find("  run failed: worker lost\n"), std::string::npos) << err;
  EXPECT_FALSE(f.home().errorLog) << "no file to point at";
  EXPECT_EQ(f.home().progressText, std::optional<std::string>("Run failed" + D + "worker lost"));
}

// Answers every preview with the plan or the failure the test set.
class PreviewHost : public NullHost {
 public:
  // What a preview gets when no failure is set; a failure takes precedence over it.
  Preview answer;
  std::exception_ptr failure;
  void preview(const ks::RunConfig&, Reply<Preview> done) override {
    // Both arms are spelled out as outcomes because the conditional needs one common type. As with
    // the failing host, the answer arrives through the queue, after the call has returned.
    UiQueue::main().post([this, done] { done(failure ? Outcome<Preview>(failure) : Outcome<Preview>(answer)); });
  }
};

TEST(RunSessionRuns, TheLaunchPreviewFillsTheHomeScreenOrSaysThePackIsUnavailable) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the preview fails" : "the preview answers");
    ks::testing::TempDir t;
    auto host = std::make_shared<PreviewHost>();
    // One step, one problem and a restart flag, so that each part of the answer can be found again
    // in its own place: the ready text, standard error and the callback.
    host->answer.steps = {planStep("net", "network", "o:cpu", "cpu", nullptr)};
    host->answer.problems = {"other: not installed"};
    host->answer.restart = true;
    if (fails) host->failure = std::make_exception_ptr(std::runtime_error("manifest.json: not valid JSON"));
    SessionFixture f(host, appEnvAt(t.path()));
    std::optional<bool> restart;
    // The optional tells "not called" from "called with false", which a plain bool could not.
    f.session().planned = [&](const std::optional<ks::MissingSet>&, bool r) { restart = r; };
    ::testing::internal::CaptureStderr();
    f.session().previewAtLaunch();
    // The planned flag is set after a failed preview too, so one wait serves both rounds.
    const bool shown = pumpUntil([&] { return f.home().planned; }, 30);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown);
    if (fails) {
      EXPECT_EQ(err, "Kestrum: workload pack unavailable: manifest.json: not valid JSON\n");
      EXPECT_EQ(f.home().readyText, "Ready" + D + "no workload pack installed");
      EXPECT_TRUE(f.home().rows.empty());
      // This tests that the optional is empty, not that a value of false was handed over.
      EXPECT_FALSE(restart) << "nothing handed to the download controller";
    } else {
      // A problem with one workload is only a note, and the rest of the plan is still shown, with
      // "1 workload" in the singular.
      EXPECT_EQ(err, "Kestrum note: other: not installed\n");
      EXPECT_EQ(f.home().readyText, "Ready" + D + "1 workload" + D + "score v3.3");
      EXPECT_EQ(restart, std::optional<bool>(true));
    }
  }
}

// Queued diagnostics apply to the next successful start and to no other, so the mode is checked
// over two starts in a row.
TEST(RunSessionRuns, AQueuedDiagnosticsRunIsTakenByOneStart) {
  DesktopRun run;
  run.f->session().queueDiagnostics();
  run.f->c->notifier(settingsProvider).set("terms_accepted", Json());
  EXPECT_EQ(run.controller().press(), PressOutcome::ignored);
  // Clears what may still be queued after the ignored press, so the start below can only take the
  // request made just before it.
  run.f->session().cancelDiagnostics();
  ks::RunConfig seen;
  run.f->session().tuneConfig = [&](ks::RunConfig& c) {
    // Copied before the values are changed, so it shows the configuration as the session built it.
    seen = c;
    c.repeats = 1;
    c.measure.minIters = 5;
    c.measure.warmupIters = 1;
    c.measure.minSeconds = 0.01;
    c.measure.probes = "none";
  };
  run.f->c->notifier(settingsProvider).set("terms_accepted", Json(ks::kTermsVersion));
  run.f->session().queueDiagnostics();
  ASSERT_EQ(run.controller().press(), PressOutcome::started);
  // Can be read right after the press, because the hook runs during the start and not later in the
  // queue.
  EXPECT_EQ(seen.mode, "diagnostics");
  ASSERT_TRUE(run.runToEnd());
  // Brings the controller back to idle from its end phase, so the next press is a start.
  run.controller().finish(RunPhase::idle);
  ASSERT_EQ(run.controller().press(), PressOutcome::started);
  EXPECT_EQ(seen.mode, "benchmark") << "used by exactly one start";
  ASSERT_TRUE(run.runToEnd());
}

TEST(RunSessionConfig, KnobsAndSettingsMakeTheConfiguration) {
  struct Case {
    std::map<std::string, std::string> knobs;
    double minSeconds;
    bool quick;
    // Empty means no choice of backends was made, which is not the same as an empty list of them.
    std::optional<std::vector<std::string>> backends;
    bool peak;
  };
  // Unusable seconds, whether 0 or no number, fall back to 2.0, and quick alone lowers that to
  // 1.0. Backends are split at commas, trimmed and freed of empty parts, so " ort , ,cublaslt "
  // gives two names. When nothing is left, as with " , ", the result is no choice at all rather
  // than an empty list that would select nothing.
  const std::vector<Case> cases = {
      {{}, 2.0, false, std::nullopt, true},
      {{{"KESTRUM_QUICK", "1"}}, 1.0, true, std::nullopt, true},
      {{{"KESTRUM_SECONDS", "0"}}, 2.0, false, std::nullopt, true},
      {{{"KESTRUM_SECONDS", "abc"}}, 2.0, false, std::nullopt, true},
      {{{"KESTRUM_SECONDS", "0.5"}, {"KESTRUM_PEAK", "0"}}, 0.5, false, std::nullopt, false},
      {{{"KESTRUM_BACKENDS", " ort , ,cublaslt "}}, 2.0, false, std::vector<std::string>{"ort", "cublaslt"}, true},
      {{{"KESTRUM_BACKENDS", " , "}}, 2.0, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    ks::testing::TempDir t;
    AppEnv e = appEnvAt(t.path());
    // The knobs come from a configuration object and not from the process environment, so the
    // cases cannot influence each other.
    e.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, c.knobs);
    SessionFixture f(std::make_shared<NullHost>(), e);
    const ks::RunConfig rc = f.session().config();
    EXPECT_DOUBLE_EQ(rc.measure.minSeconds, c.minSeconds);
    EXPECT_EQ(rc.quick, c.quick);
    EXPECT_EQ(rc.backends, c.backends);
    EXPECT_EQ(rc.peak, c.peak);
    // Repeats and isolation are the same in each case, so no knob in the table, quick included,
    // may change them.
    EXPECT_EQ(rc.repeats, 5);
    EXPECT_EQ(rc.isolation, "process");
  }
}

}  // namespace
}  // namespace kst
