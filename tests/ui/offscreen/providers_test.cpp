/*
 * Checks how provider values are built, overridden, watched and disposed inside a container. The
 * providers shared by the tests are globals, while their state lives in the Container each test
 * creates, so a counter starts from 0 every time. Changes enter through the notifier, which
 * replaces its whole state; from there they reach computed providers that watched it and listeners
 * that subscribed to it. Equality of the old and new value decides whether a change is passed on.
 */
#include "ui/providers.h"

#include <gtest/gtest.h>

namespace {

using ksui::Container;
using ksui::Provider;

struct Counter {
  int value = 0;
  std::string label = "a";
  bool operator==(const Counter&) const = default;
};

class CounterNotifier : public ksui::Notifier<Counter> {
 public:
  Counter build(ksui::Ref&) override { return {}; }
  // Works on a copy and hands it to setState, so the old and new states can be compared; add(0)
  // yields an equal one.
  void add(int n) { auto s = state(); s.value += n; setState(s); }
  void relabel(std::string l) { auto s = state(); s.label = std::move(l); setState(s); }
};

const ksui::NotifierProvider<CounterNotifier> counterProvider("counter", [] { return std::make_unique<CounterNotifier>(); });
const Provider<int> envProvider = Provider<int>::failing("env", "override appEnvProvider at startup");
// Global to the program, so a test that counts builds resets it first.
int doubledBuilds = 0;
const Provider<int> doubledProvider("doubled", [](ksui::Ref& ref) {
  ++doubledBuilds;
  // watch both reads the counter and records the dependency, which is why a later change builds
  // this provider again.
  return ref.watch(counterProvider).value * 2;
});

TEST(ProvidersTest, AnOverrideReplacesAFailingDefaultWhoseMessageIsKept) {
  Container bare;
  try {
    bare.read(envProvider);
    FAIL() << "no error";
  } catch (const ksui::UnimplementedError& e) {
    EXPECT_STREQ(e.what(), "override appEnvProvider at startup");
  }
  Container overridden({envProvider.overrideWithValue(7)});
  EXPECT_EQ(overridden.read(envProvider), 7);
  // The value 7 has already been read here, so this also shows that new overrides replace a value
  // in use.
  overridden.updateOverrides({envProvider.overrideWithValue(9)});
  EXPECT_EQ(overridden.read(envProvider), 9);
}

TEST(ProvidersTest, ComputedProvidersFollowTheirDependencies) {
  Container c;
  doubledBuilds = 0;
  EXPECT_EQ(c.read(doubledProvider), 0);
  c.notifier(counterProvider).add(3);
  EXPECT_EQ(c.read(doubledProvider), 6);
  c.notifier(counterProvider).add(0);  // an equal state tells no one
  // One build for the first read, giving 0, and one after the change to 3, giving 6.
  EXPECT_EQ(doubledBuilds, 2);
}

TEST(ProvidersTest, SelectIsToldOnlyWhenTheDerivedValueChanges) {
  Container c;
  std::vector<std::string> seen;
  // prev is dereferenced unchecked: this listener is not fired at once, so there is an earlier
  // label by the time it is called.
  auto sub = c.listenSelect(counterProvider, std::function<std::string(const Counter&)>([](const Counter& s) { return s.label; }),
                            std::function<void(const std::string*, const std::string&)>(
                                [&](const std::string* prev, const std::string& next) { seen.push_back(*prev + ">" + next); }));
  c.notifier(counterProvider).add(1);
  c.notifier(counterProvider).relabel("b");
  c.notifier(counterProvider).add(1);
  c.notifier(counterProvider).relabel("b");
  // Four calls, one entry: both add calls leave the label alone, and the second relabel sets the
  // "b" it already has.
  EXPECT_EQ(seen, (std::vector<std::string>{"a>b"}));
}

TEST(ProvidersTest, ListenFiresOnChangeOnlyOrAtOnceWhenAskedAndStopsWhenClosed) {
  struct Case { bool immediately; std::vector<int> expected; };
  // Fired at once, the listener first hears the initial 0. The second add comes after close, so 2
  // appears in neither list.
  for (const Case& k : {Case{false, {1}}, Case{true, {0, 1}}}) {
    Container c;
    std::vector<int> seen;
    auto sub = c.listen(counterProvider, std::function<void(const Counter*, const Counter&)>(
                                             [&](const Counter*, const Counter& n) { seen.push_back(n.value); }),
                        k.immediately);
    c.notifier(counterProvider).add(1);
    sub.close();
    c.notifier(counterProvider).add(1);
    EXPECT_EQ(seen, k.expected) << "fireImmediately " << k.immediately;
  }
}

// A plain lambda, a generic lambda and a function object each listen as they stand, with the
// previous value handed over.
struct LabelLog {
  // A pointer, so copies of the function object still write to the test's vector.
  std::vector<std::string>* seen;
  void operator()(const std::string* prev, const std::string& next) const {
    seen->push_back((prev ? *prev : "-") + ">" + next);
  }
};

TEST(ProvidersTest, ListenAndSelectTakeAnyCallable) {
  Container c;
  std::vector<std::string> seen;
  auto plain = c.listen(counterProvider, [&](const Counter* prev, const Counter& next) {
    seen.push_back("plain " + std::to_string(prev ? prev->value : -1) + ">" + std::to_string(next.value));
  });
  auto generic = c.listen(counterProvider, [&](const auto* prev, const auto& next) {
    seen.push_back("generic " + (prev ? prev->label : "-") + ">" + next.label);
  }, true);
  LabelLog log{&seen};
  auto functor = c.listenSelect(counterProvider, [](const Counter& s) { return s.label; }, log, true);
  c.notifier(counterProvider).add(2);
  c.notifier(counterProvider).relabel("b");
  // The two listeners fired at once come first, with no previous value and so a "-". After add(2)
  // the select stays silent, since the label is still "a"; after relabel all three speak, in the
  // order they were added.
  EXPECT_EQ(seen, (std::vector<std::string>{"generic ->a", "->a", "plain 0>2", "generic a>a", "plain 2>2",
                                            "generic a>b", "a>b"}));
}

TEST(ProvidersTest, DisposeRunsDisposersNewestFirstAndOnInvalidate) {
  std::vector<std::string> log;
  int made = 0;
  // ++made gives a different value on each build, so making a again is a real change for b.
  Provider<int> a("a", [&](ksui::Ref& ref) { ref.onDispose([&] { log.push_back("a"); }); return ++made; });
  Provider<int> b("b", [&](ksui::Ref& ref) { ref.onDispose([&] { log.push_back("b"); }); return ref.watch(a) + 1; });
  Container c;
  EXPECT_EQ(c.read(b), 2);
  c.invalidate(a);  // a is made again with a new value, and b with it
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  log.clear();
  c.dispose();
  // After the invalidate a was made first and b after it, so newest first means b, then a.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  EXPECT_THROW(c.read(a), std::logic_error);
}

TEST(ProvidersTest, ACycleIsAnErrorNotAHang) {
  // The lambda needs a provider that does not exist yet, so it captures this pointer by reference;
  // it must be set before the first read.
  Provider<int>* selfRef = nullptr;
  Provider<int> loop("loop", [&](ksui::Ref& ref) { return ref.watch(*selfRef); });
  selfRef = &loop;
  Container c;
  EXPECT_THROW(c.read(loop), std::logic_error);
}

}  // namespace
