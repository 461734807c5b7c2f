/*
 * Checks the waitFor command, which reads a window again and again until a condition on its name,
 * title or closing holds, or until the wait ends some other way. The tests use the orders
 * scenario, whose window changes at set times after a press, and measure on the harness's clock.
 * They cover the requests refused before any wait, the time each condition is met, the limits on
 * the timeout, the growing interval between reads, and the ends by a closed window or a cancelled
 * budget.
 */
#include "snapshot/wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/budget.h"
#include "support/harness.h"
#include "support/orders.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::ORDERS_PID;
using test::ORDERS_WINDOW;
using test::press;

json waitRequest(json until, json extra = json::object()) {
  // `extra` is merged last, so it can add keys such as timeoutMs or replace the ones set here.
  json request = {{"cmd", "waitFor"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW}, {"until", std::move(until)}};
  request.update(extra);
  return request;
}

TEST(WaitFor, RequestsWithoutAUsableConditionAreRefusedAtOnce) {
  const struct {
    json request;
    const char* error;
  } cases[] = {
      {{{"cmd", "waitFor"}, {"windowId", ORDERS_WINDOW}, {"until", {{"name", "Sign"}}}}, "pid and windowId are required"},
      {waitRequest(nullptr), "until is required: name, title or closed"},
      {waitRequest("Sign"), "until is required: name, title or closed"},
      {waitRequest(json::object()), "until needs a name, a title or closed: true"},
      {waitRequest({{"closed", false}}), "until needs a name, a title or closed: true"},
      {waitRequest({{"role", "button"}}), "role, value and gone go with a name"},
      {waitRequest({{"gone", true}}), "role, value and gone go with a name"},
      {waitRequest({{"name", 7}}), "name must be a text"},
      {waitRequest({{"name", "Sign"}, {"gone", "yes"}}), "gone must be true or false"},
      {waitRequest({{"name", ""}}), "until's texts must not be empty"},
      {waitRequest({{"closed", true}, {"title", "Orders"}}), "closed goes alone"},
  };
  for (const auto& c : cases) {
    Harness h(test::ordersScenario());
    EXPECT_EQ(h.call(c.request), (json{{"ok", false}, {"error", c.error}})) << c.request.dump();
    // A refusal must come from the request alone, before the first pause; otherwise a mistyped
    // condition would cost the caller a full timeout.
    EXPECT_EQ(h.clock.slept(), 0s) << c.request.dump();
  }
}

// Each condition on a fresh window; `before` is pressed first. Times are
// on the manual clock, so they are exact up to the polling interval.
TEST(WaitFor, ConditionsHoldOnceTheWindowShowsThem) {
  // `before` is the id pressed first, or null for none. A null timeoutMs is left out of the
  // request, so the default of 10 s applies. The bounds are inclusive: a change 800 ms after the
  // press may be seen up to 500 ms late, the longest interval between two reads, which gives 1300
  // ms.
  const struct {
    const char* before;
    json until;
    json timeoutMs;
    bool ok;
    std::chrono::milliseconds earliest, latest;
    const char* elementName;  // null: the answer names no element
  } cases[] = {
      // Already there: answered from the first read.
      {nullptr, {{"name", "refill"}}, nullptr, true, 0ms, 0ms, "Refill"},
      {nullptr, {{"name", "Dose"}, {"value", ""}}, nullptr, true, 0ms, 0ms, "Dose"},
      {nullptr, {{"title", "doe, jane"}}, nullptr, true, 0ms, 0ms, nullptr},
      // Appears 800 ms after the press: found by the first read after it.
      {"sign", {{"name", "Confirm signature"}, {"role", "button"}}, nullptr, true, 800ms, 1300ms, "Confirm signature"},
      {"sign", {{"title", "(signing)"}}, nullptr, true, 800ms, 1300ms, nullptr},
      // A line of the window's text counts when no role or value is asked.
      {"sign", {{"name", "Sign 3 orders"}}, nullptr, true, 800ms, 1300ms, nullptr},
      {"discontinue", {{"name", "Discontinue"}, {"gone", true}}, nullptr, true, 0ms, 0ms, nullptr},
      // Never: the answer comes at the deadline, and a longer one is cut.
      {nullptr, {{"name", "Confirm signature"}}, 2000, false, 2000ms, 2000ms, nullptr},
      {nullptr, {{"name", "Refill"}, {"role", "link"}}, nullptr, false, 10000ms, 10000ms, nullptr},
      {nullptr, {{"title", "signing"}}, 100000, false, 30000ms, 30000ms, nullptr},
      {nullptr, {{"name", "Refill"}, {"gone", true}}, -5, false, 0ms, 0ms, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.until.dump());
    Harness h(test::ordersScenario());
    // As an agent does: the window was read before it acted.
    ASSERT_EQ(h.call({{"cmd", "snapshot"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW}}).value("ok", false), true);
    if (c.before) press(h, c.before);
    const auto start = h.clock.now();
    // A given timeout is held between 0 and 30 s: 100000 ends at 30000 ms, and -5 ends at once.
    const json reply = h.call(waitRequest(c.until, c.timeoutMs.is_null() ? json::object()
                                                                         : json{{"timeoutMs", c.timeoutMs}}));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(h.clock.now() - start);
    EXPECT_GE(took, c.earliest);
    EXPECT_LE(took, c.latest);
    if (!c.ok) {
      EXPECT_EQ(reply, (json{{"ok", false}, {"error", "timeout"}}));
      continue;
    }
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    // The reply's own time has to agree to the millisecond with the time measured around the call.
    EXPECT_EQ(reply.value("elapsedMs", -1), took.count());
    // Only a condition met by a control returns an element. A title, a line of text or something
    // gone has no control to act on, and the key is then missing, not null.
    EXPECT_EQ(reply.contains("element"), c.elementName != nullptr) << reply.dump();
    if (c.elementName) {
      EXPECT_EQ(reply["element"].value("name", ""), c.elementName);
    }
  }
}

TEST(WaitFor, TheElementFoundIsTheOneItsIdActsOn) {
  Harness h(test::ordersScenario());
  press(h, "sign");
  const json found = h.call(waitRequest({{"name", "Confirm signature"}}));
  ASSERT_TRUE(found.contains("element")) << found.dump();
  // The id comes straight from the wait's reply, with no snapshot in between, so the wait itself
  // must leave its ids usable for perform.
  const json pressed = h.call({{"cmd", "perform"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW},
                               {"action", "click"}, {"elementId", found["element"]["id"]}});
  EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
  // Confirming closes the window half a second later.
  const json closed = h.call(waitRequest({{"closed", true}}));
  EXPECT_EQ(closed.value("ok", false), true) << closed.dump();
  // The bound is below the 500 ms because the wait begins after the press, when part of that time
  // may already have passed.
  EXPECT_GE(closed.value("elapsedMs", 0), 400);
  // Once the window is gone, a wait for a name in it is answered as window-not-found, not as a
  // timeout.
  EXPECT_EQ(h.call(waitRequest({{"name", "Refill"}})), (json{{"ok", false}, {"error", "window-not-found"}}));
}

TEST(WaitFor, AWindowThatClosesEndsAWaitForSomethingInIt) {
  Harness h(test::ordersScenario());
  press(h, "sign");
  // The confirm button appears 800 ms after the press on "sign", so the clock has to move on
  // before it can be pressed.
  h.clock.advance(800ms);
  press(h, "confirm");
  const auto start = h.clock.now();
  EXPECT_EQ(h.call(waitRequest({{"name", "Never there"}})), (json{{"ok", false}, {"error", "window-not-found"}}));
  // Half a second until the window closes and at most one interval of 500 ms until that is seen
  // stay well under this bound, and far from the 10 s default.
  EXPECT_LT(h.clock.now() - start, 1500ms);
}

TEST(WaitFor, ReadsLessOftenAsTheWaitGoesOn) {
  Harness h(test::ordersScenario());
  // Reads made while the harness was set up must not be counted.
  h.sim().clearCalls();
  h.call(waitRequest({{"name", "Never there"}}));
  const auto calls = h.sim().calls();
  const auto reads = std::count(calls.begin(), calls.end(), "copyMultipleAttributeValues orders-win");
  // 100 ms growing to 500 ms: some 25 reads in 10 s, where a fixed 100 ms
  // would make 100.
  EXPECT_GE(reads, 15);
  // The upper bound of 70 still lies below the 100 reads of a fixed interval, so a wait that
  // stopped slowing down would fail.
  EXPECT_LE(reads, 35 * 2);
}

TEST(WaitFor, ACancelledWaitEndsWithoutWaitingOut) {
  Harness h(test::ordersScenario());
  // The flag is already set before the wait starts, and the budget's deadline is the latest
  // possible time, so only the cancellation can end the call early.
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  const platform::Budget budget(std::chrono::steady_clock::time_point::max(), cancelled);
  // The budget applies to the calls made while this object lives, so it must be declared before
  // the request and stay in scope around it.
  platform::BudgetScope scope(budget);
  EXPECT_EQ(h.call(waitRequest({{"name", "Never there"}})), (json{{"ok", false}, {"error", "cancelled"}}));
  EXPECT_LT(h.clock.slept(), 1s);
}

}  // namespace
}  // namespace vanu
