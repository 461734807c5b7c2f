/*
 * Exercises borrowing the front place and the pointer for a target window, and handing them back,
 * on a simulated desktop. takeInput leaves a record of the previous application and pointer
 * position in ctx->borrowed; giveBackInput works from that record and clears it. focusApp brings
 * an application forward without making a record. Waits run on the harness's clock, so the time
 * slept shows exactly how many polls took place.
 */
#include "input/focus.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// The EHR (812) in the background behind Mail (501), the pointer at 5,5;
// the Vanu app is 900.
json desktop(json ehrActivation = {{"delayMs", 0}}, int frontmost = 501) {
  // Window 305 is on screen and carries the element "chart", the name its logged calls use; 306
  // belongs to the same application but is off screen.
  return json{{"frontmost", frontmost},
              {"cursor", {5, 5}},
              {"apps", {{{"pid", 812}, {"activation", ehrActivation}},
                        {{"pid", 501}, {"bundleURL", "/usr/bin/mail"}},
                        {{"pid", 900}, {"name", "Vanu"}}}},
              {"windows", {{{"number", 305}, {"pid", 812}, {"bounds", {0, 0, 800, 600}},
                            {"ax", {{"id", "chart"}, {"role", "AXWindow"}, {"frame", {0, 0, 800, 600}}}}},
                           {{"number", 306}, {"pid", 812}, {"bounds", {0, 0, 800, 600}}, {"onScreen", false}}}}};
}

TEST(TakeInput, AlreadyFrontmostSavesNothing) {
  Harness h(desktop({{"delayMs", 0}}, 812));
  EXPECT_TRUE(takeInput(*h.ctx, 812, 305));
  EXPECT_FALSE(h.ctx->borrowed);
  // With no record this returns without waiting.
  giveBackInput(*h.ctx);
  EXPECT_EQ(h.clock.slept(), 0s);
}

TEST(TakeInput, WindowOffScreenFailsAtOnce) {
  Harness h(desktop());
  EXPECT_FALSE(takeInput(*h.ctx, 812, 306));
  // No window has number 999; an unknown window fails just as an off-screen one does.
  EXPECT_FALSE(takeInput(*h.ctx, 812, 999));
  EXPECT_FALSE(h.ctx->borrowed);
  EXPECT_EQ(h.clock.slept(), 0s);
}

TEST(TakeInput, BorrowsRaisesAndGivesBack) {
  Harness h(desktop());
  EXPECT_TRUE(takeInput(*h.ctx, 812, 305));
  ASSERT_TRUE(h.ctx->borrowed);
  EXPECT_EQ(h.ctx->borrowed->app->pid, 501);
  EXPECT_EQ(h.ctx->borrowed->cursor, (platform::Point{5, 5}));
  const auto calls = h.sim().calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setAttributeValue chart AXMain true"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "performAction chart AXRaise"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setAttributeValue app:812 AXFrontmost true"), calls.end());

  // A second borrow in the same command keeps the first one's record.
  h.sim().windowServer().warpCursor({300, 300});
  // The pointer is now at 300,300, so a fresh record would show that position instead of 5,5.
  EXPECT_TRUE(takeInput(*h.ctx, 812, 305));
  EXPECT_EQ(h.ctx->borrowed->cursor, (platform::Point{5, 5}));

  giveBackInput(*h.ctx);
  EXPECT_FALSE(h.ctx->borrowed);
  EXPECT_EQ(h.sim().cursor(), (platform::Point{5, 5}));
  EXPECT_EQ(h.sim().frontmostPid(), 501);
}

TEST(TakeInput, WaitsForThePersonToPause) {
  Harness h(desktop());
  // Input 200 ms ago plus seven steps makes 760 ms of quiet, short of the 800 needed; the eighth
  // step makes 840.
  h.ctx->lastPersonInput = clockNanoseconds(*h.ctx) - std::chrono::nanoseconds(200ms).count();
  EXPECT_TRUE(takeInput(*h.ctx, 812, 305));
  // 0.6 s more in 80 ms steps: eight polls.
  EXPECT_EQ(h.clock.slept(), 8 * 80ms);

  Harness busy(desktop());
  busy.ctx->lastPersonInput = INT64_MAX;  // the person never stops
  // Running out of patience is not a failure: the input is taken anyway.
  EXPECT_TRUE(takeInput(*busy.ctx, 812, 305));
  EXPECT_EQ(busy.clock.slept(), 75 * 80ms) << "gives up after 6 s";
}

TEST(GiveBackInput, NeverBringsBackTheVanuApp) {
  // Here 900 is both the application in front and the harness's own app, so 812 stays in front
  // afterwards and only the pointer returns.
  Harness h(desktop({{"delayMs", 0}}, 900), 900);
  EXPECT_TRUE(takeInput(*h.ctx, 812, 305));
  giveBackInput(*h.ctx);
  EXPECT_EQ(h.sim().frontmostPid(), 812);
  EXPECT_EQ(h.sim().cursor(), (platform::Point{5, 5}));
}

TEST(GiveBackInput, TargetInFrontByTheWorkspacesAccountRestoresOnlyThePointer) {
  Harness h(desktop());
  // A record without an application, set by hand, leaves nothing to reactivate and so nothing to
  // wait for.
  h.ctx->borrowed = Borrowed{std::nullopt, platform::Point{7, 7}};
  giveBackInput(*h.ctx);
  EXPECT_EQ(h.sim().cursor(), (platform::Point{7, 7}));
  EXPECT_EQ(h.clock.slept(), 0s);
}

TEST(GiveBackInput, ReopensAnApplicationThatDoesNotComeBack) {
  json scenario = desktop();
  // Entry 1 is Mail, the application to return to; when activating it has no effect, its bundleURL
  // is opened instead.
  scenario["apps"][1]["activation"] = "never";
  Harness h(scenario);
  EXPECT_TRUE(takeInput(*h.ctx, 812, 305));
  // Cleared so that the openApplication found below can only come from giving back.
  h.sim().clearCalls();
  giveBackInput(*h.ctx);
  const auto calls = h.sim().calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "openApplication /usr/bin/mail"), calls.end());
}

TEST(FocusApp, PollsSixteenTimes) {
  struct Case {
    json activation;
    bool front;
    std::chrono::milliseconds slept;
  };
  // Checks come 60 ms apart, the first before any sleep. A 200 ms delay is missed at 180 and seen
  // at 240; "never" uses all sixteen checks with fifteen sleeps between them, 900 ms.
  const std::vector<Case> cases = {
      {{{"delayMs", 200}}, true, 240ms},  // fifth check, after four sleeps
      {{{"delayMs", 180}}, true, 180ms},  // fourth check
      {"never", false, 900ms},
      {{{"delayMs", 0}}, true, 0ms},
  };
  for (const Case& c : cases) {
    Harness h(desktop(c.activation));
    EXPECT_EQ(focusApp(*h.ctx, 812, std::nullopt), c.front) << c.activation;
    EXPECT_EQ(h.clock.slept(), c.slept) << c.activation;
    EXPECT_FALSE(h.ctx->borrowed);
  }
}

TEST(FocusAppCommand, Replies) {
  Harness h(desktop({{"delayMs", 200}}), 900);
  EXPECT_EQ(h.call({{"cmd", "focusApp"}}), (json{{"ok", false}, {"error", "pid is required"}}));
  EXPECT_EQ(h.call({{"cmd", "focusApp"}, {"pid", 900}}), (json{{"ok", false}, {"error", "Not Vanu's own app"}}));
  EXPECT_EQ(h.call({{"cmd", "focusApp"}, {"pid", 812}, {"windowId", 305}}), (json{{"ok", true}, {"frontmost", true}}));
  Harness never(desktop("never"));
  // A focus that fails to arrive gives ok false with frontmost and no error text, unlike a refused
  // request.
  EXPECT_EQ(never.call({{"cmd", "focusApp"}, {"pid", 812}}), (json{{"ok", false}, {"frontmost", false}}));
}

}  // namespace
}  // namespace vanu
