/*
 * Pins down how a window number is turned into an accessibility element, which message a failed
 * input step gets, and when a process's web accessibility is switched on. Each test builds a
 * Harness from a JSON scenario, calls the function on the harness's context, then checks the
 * result and often the simulator's call log too, so a change that finds the right element at a
 * higher cost also fails. Elements found by remote token are kept in the context's offDesktop map
 * under their window number, and several tests look at that map directly.
 */
#include "windows/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;

// rfind from position 0 can only match at the start, so this counts the log entries that begin
// with the prefix. A prefix that stops before the value, as in "setAttributeValue app:21
// AXEnhancedUserInterface", counts both switching on and switching off.
int countCalls(Harness& h, const std::string& prefix) {
  const auto calls = h.sim().calls();
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// A window at (100, 100, 800, 600) whose element reports no number, so only
// its frame can find it.
json frameScenario(json elementFrame) {
  // The bounds stay fixed while the element's frame varies, so a case's outcome depends on
  // elementFrame alone.
  return json{{"apps", {{{"pid", 10}}}},
              {"windows",
               {{{"number", 5}, {"pid", 10}, {"bounds", {100, 100, 800, 600}},
                 {"ax", {{"id", "w"}, {"role", "AXWindow"}, {"frame", elementFrame}, {"reportsWindowNumber", false}}}}}}};
}

TEST(AxWindow, ByNumberReadsNoFrame) {
  // The frame of w is 1 by 1 at the origin, nowhere near window 5's bounds, so only the reported
  // number can lead to it.
  Harness h(json::parse(R"({"apps": [{"pid": 10}], "windows": [
    {"number": 4, "pid": 10, "bounds": [0, 0, 500, 500], "ax": {"id": "other", "role": "AXWindow", "frame": [0, 0, 500, 500]}},
    {"number": 5, "pid": 10, "bounds": [100, 100, 800, 600], "ax": {"id": "w", "role": "AXWindow", "frame": [0, 0, 1, 1]}}]})"));
  EXPECT_EQ(axWindow(*h.ctx, 10, 5), h.sim().element("w"));
  EXPECT_EQ(countCalls(h, "copyAttributeValue w AXPosition") + countCalls(h, "copyAttributeValue other AXPosition"), 0);
  EXPECT_EQ(countCalls(h, "copyWindowInfo"), 0);
}

TEST(AxWindow, ByFrameWithinTwoPoints) {
  struct Case {
    json frame;
    bool found;
  };
  // Left, top and width must each differ by less than 2 points. The last case is 1.99 off in top
  // and in width and still matches, with a height of 10 against 600.
  const std::vector<Case> cases = {
      {{101.5, 98.5, 801.5, 640}, true},   // 1.5 off in left, top and width; height ignored
      {{100, 100, 802, 600}, false},       // exactly 2 points wider
      {{98, 100, 800, 600}, false},        // exactly 2 points further left
      {{100, 101.99, 798.01, 10}, true},
  };
  for (const Case& c : cases) {
    Harness h(frameScenario(c.frame));
    EXPECT_EQ(axWindow(*h.ctx, 10, 5).has_value(), c.found) << c.frame;
  }
}

TEST(AxWindow, ElementWithoutGeometryIsPassedOver) {
  json scenario = frameScenario({100, 100, 800, 600});
  // Text where a size belongs: the position still fits the window, but there is no frame to
  // compare.
  scenario["windows"][0]["ax"]["attrs"] = {{"AXSize", "800x600"}};
  Harness h(scenario);
  EXPECT_FALSE(axWindow(*h.ctx, 10, 5));
}

// A window on another desktop: not among the application's windows, found
// only through a remote token with its element id.
json offDesktopScenario(int remoteId) {
  // The element's frame equals the bounds, so a lookup that misses does so because of remoteId and
  // not the geometry.
  return json{{"apps", {{{"pid", 10}}}},
              {"windows",
               {{{"number", 5}, {"pid", 10}, {"bounds", {100, 100, 800, 600}}, {"onScreen", false},
                 {"listedInApplication", false}, {"remoteId", remoteId},
                 {"ax", {{"id", "far"}, {"role", "AXWindow"}, {"frame", {100, 100, 800, 600}}}}}}}};
}

TEST(AxWindow, OffDesktopTokenSearchBounds) {
  // Element ids 0 to 2999 are tried, one token each: 2999 is the last that can be found and 3000
  // the first that can't, and both searches cost 3000 tokens.
  Harness found(offDesktopScenario(2999));
  EXPECT_EQ(axWindow(*found.ctx, 10, 5), found.sim().element("far"));
  EXPECT_EQ(countCalls(found, "createWithRemoteToken"), 3000);
  Harness missed(offDesktopScenario(3000));
  EXPECT_FALSE(axWindow(*missed.ctx, 10, 5));
  EXPECT_EQ(countCalls(missed, "createWithRemoteToken"), 3000);
  EXPECT_TRUE(missed.ctx->offDesktop.empty()) << "a failed search leaves no entry";
}

TEST(AxWindow, OffDesktopCacheIsCheckedBeforeUse) {
  Harness h(offDesktopScenario(17));
  ASSERT_TRUE(axWindow(*h.ctx, 10, 5));
  h.sim().clearCalls();
  // Found again with one role read, before the window server is asked.
  EXPECT_EQ(offDesktopWindow(*h.ctx, 10, 5), h.sim().element("far"));
  // The owner is checked before the role; the exact list also rules out another token search.
  EXPECT_EQ(h.sim().calls(), (std::vector<std::string>{"getPid far", "copyAttributeValue far AXRole"}));
  // Another process's request does not get the cached element.
  EXPECT_FALSE(offDesktopWindow(*h.ctx, 11, 5));
  // The mismatch drops the entry, although it was right for process 10.
  EXPECT_FALSE(h.ctx->offDesktop.contains(5));
}

TEST(AxWindow, UnknownWindowNumberSearchesNothing) {
  Harness h(offDesktopScenario(17));
  h.ctx->offDesktop[99] = h.sim().element("far");  // stale: the role still reads, but the owner differs
  EXPECT_FALSE(axWindow(*h.ctx, 12, 99));
  // No window has number 99, so the long token search isn't started.
  EXPECT_EQ(countCalls(h, "createWithRemoteToken"), 0);
  EXPECT_FALSE(h.ctx->offDesktop.contains(99));
}

TEST(AxWindow, ClosedOffDesktopWindowLeavesTheCache) {
  json scenario = offDesktopScenario(17);
  scenario["windows"].push_back(json::parse(R"({"number": 6, "pid": 10, "bounds": [0, 0, 300, 300],
    "ax": {"role": "AXWindow", "children": [{"id": "closer", "role": "AXButton", "actions": ["AXPress"],
                                             "on": {"AXPress": [{"close": "far"}]}}]}})"));
  Harness h(scenario);
  ASSERT_TRUE(axWindow(*h.ctx, 10, 5));
  // Pressed straight through the simulator, so the context isn't told that the window closed.
  ASSERT_EQ(h.sim().accessibility().performAction(h.sim().element("closer"), "AXPress"), platform::AXError::success);
  h.sim().clearCalls();
  EXPECT_FALSE(axWindow(*h.ctx, 10, 5));
  EXPECT_FALSE(h.ctx->offDesktop.contains(5));
  EXPECT_EQ(countCalls(h, "createWithRemoteToken"), 0) << "the window server no longer knows the number";
}

TEST(InputError, MessagesByWhereTheWindowIs) {
  Harness h(json::parse(R"({"windows": [{"number": 1, "pid": 10, "bounds": [0, 0, 500, 500]},
                                          {"number": 2, "pid": 10, "bounds": [0, 0, 500, 500], "onScreen": false}]})"));
  const std::string forward = "Vanu couldn't bring the EHR forward.";
  const std::string elsewhere =
      "This step needs the EHR on screen. Go to the EHR's desktop, then press Try again (you can leave right after).";
  EXPECT_EQ(inputError(*h.ctx, std::nullopt), forward);
  EXPECT_EQ(inputError(*h.ctx, 1), forward);
  EXPECT_EQ(inputError(*h.ctx, 2), elsewhere);
  // Number 3 belongs to no window, and is answered like a window on another desktop.
  EXPECT_EQ(inputError(*h.ctx, 3), elsewhere);
}

TEST(WebAccessibility, SwitchedOnceUntilReleased) {
  Harness h(json::parse(R"({"apps": [{"pid": 20, "bundleId": "org.chromium.Chromium"}, {"pid": 21, "bundleId": "org.example.app"},
                                       {"pid": 22, "bundleId": "org.chromium.chromium"}]})"));
  EXPECT_TRUE(enableWebAccessibility(*h.ctx, 20));
  // The first attribute is set before the app is looked up and needs no particular bundle
  // identifier; the second does.
  EXPECT_EQ(h.sim().calls(), (std::vector<std::string>{"setAttributeValue app:20 AXManualAccessibility true",
                                                       "runningApplication 20",
                                                       "setAttributeValue app:20 AXEnhancedUserInterface true"}) );
  h.sim().clearCalls();
  EXPECT_FALSE(enableWebAccessibility(*h.ctx, 20));
  EXPECT_TRUE(h.sim().calls().empty());

  EXPECT_EQ(h.call({{"cmd", "release"}, {"pid", 20}}), (json{{"ok", true}}));
  // Release undoes only the second attribute and forgets the process, so the next call switches it
  // on again.
  EXPECT_EQ(countCalls(h, "setAttributeValue app:20 AXEnhancedUserInterface false"), 1);
  EXPECT_EQ(countCalls(h, "setAttributeValue app:20 AXManualAccessibility false"), 0);
  EXPECT_TRUE(enableWebAccessibility(*h.ctx, 20));

  h.sim().clearCalls();
  EXPECT_TRUE(enableWebAccessibility(*h.ctx, 21));
  EXPECT_TRUE(enableWebAccessibility(*h.ctx, 22));  // identifiers compare exactly
  EXPECT_EQ(countCalls(h, "setAttributeValue app:21 AXManualAccessibility true"), 1);
  EXPECT_EQ(countCalls(h, "setAttributeValue app:21 AXEnhancedUserInterface"), 0);
  EXPECT_EQ(countCalls(h, "setAttributeValue app:22 AXEnhancedUserInterface"), 0);
}

}  // namespace
}  // namespace vanu
