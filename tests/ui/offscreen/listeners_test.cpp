// The listener list and the lifetime guard: who is told while listeners come and go mid-notify, and
// what a subscription or a token does once its list or owner is gone.
#include "ui/listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/lifetime.h"

namespace {

using ksui::Listeners;
using ksui::Subscription;

TEST(ListenersTest, ListenersOpenedOrClosedDuringANotifyFollowTheOneRule) {
  // Three listeners a, b, c; during the first notify, a's call does one thing to the list.
  // A listener closed before its turn is skipped; one opened now waits for the next notify.
  struct Case { const char* action; std::string first, second; };
  const Case cases[] = {
      {"nothing", "abc", "abc"},
      {"close itself", "abc", "bc"},
      {"close a later one", "ac", "ac"},
      {"open a new one", "abc", "abcn"},
      {"close all", "a", ""},
  };
  for (const Case& c : cases) {
    Listeners<std::string&> list;
    std::vector<std::optional<Subscription>> subs(4);
    bool acted = false;
    subs[0] = list.add([&](std::string& log) {
      log += 'a';
      if (std::exchange(acted, true)) return;
      const std::string action = c.action;
      if (action == "close itself") subs[0]->close();
      if (action == "close a later one") subs[1]->close();
      if (action == "open a new one") subs[3] = list.add([](std::string& l) { l += 'n'; });
      if (action == "close all") list.clear();
    });
    subs[1] = list.add([](std::string& log) { log += 'b'; });
    subs[2] = list.add([](std::string& log) { log += 'c'; });
    std::string first, second;
    list.notify(first);
    list.notify(second);
    EXPECT_EQ(first, c.first) << c.action;
    EXPECT_EQ(second, c.second) << c.action;
  }
}

TEST(ListenersTest, ASubscriptionOutlivesItsListAndAListGoneMidNotifyTellsNoOneElse) {
  Subscription late;
  {
    Listeners<> list;
    late = list.add([] {});
    EXPECT_EQ(list.size(), 1u);
  }
  late.close();  // its list is gone: nothing to do, nothing touched

  int told = 0;
  auto list = std::make_unique<Listeners<>>();
  Subscription first = list->add([&] { ++told; list.reset(); });
  Subscription second = list->add([&] { ++told; });
  list->notify();
  EXPECT_EQ(told, 1) << "a listener ran after its list was destroyed";
}

TEST(ListenersTest, DestroyingASubscriptionClosesItAndMovingOneKeepsItOpen) {
  Listeners<int> list;
  int sum = 0;
  Subscription kept;
  {
    Subscription s = list.add([&](int v) { sum += v; });
    kept = std::move(s);
    Subscription dropped = list.add([&](int v) { sum += 100 * v; });
  }
  list.notify(2);
  EXPECT_EQ(sum, 2);
  EXPECT_EQ(list.size(), 1u);
}

TEST(LifetimeGuardTest, TokensAndGuardedCallsStopAtTheOwnersEndWhicheverWayItComes) {
  for (bool byDestructor : {false, true}) {
    auto guard = std::make_unique<ksui::LifetimeGuard>();
    ksui::LifetimeToken token = guard->token();
    std::vector<std::string> calls;
    auto guarded = guard->whileAlive([&](const std::string& what, int n) { calls.push_back(what + std::to_string(n)); });
    guarded("before", 1);
    EXPECT_TRUE(token.alive());
    if (byDestructor) guard.reset(); else guard->end();
    guarded("after", 2);
    EXPECT_FALSE(token.alive()) << byDestructor;
    EXPECT_FALSE(bool(token)) << byDestructor;
    EXPECT_EQ(calls, (std::vector<std::string>{"before1"})) << byDestructor;
  }
  EXPECT_FALSE(ksui::LifetimeToken().alive()) << "a token of no owner";
}

}  // namespace
