/*
 * Sends perform requests through the harness against one simulated desktop and checks the reply
 * together with its side effects: the events posted, the time slept, the state of the pressed
 * control, and where the focus and pointer end up. Most tests are tables of cases, and each case
 * gets its own Harness because a step changes the desktop. An element is named either by
 * elementPath, its place in the window's tree, or by elementId, which is looked up in the last
 * snapshot of the process. A press through accessibility is tried before a real click, and the
 * reply's method tells which one was used.
 */
#include "act/perform.h"

#include <gtest/gtest.h>

#include "input/synthetic.h"
#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using test::Harness;

// The EHR (812) behind Mail (501, two windows), with the Vanu panel (900)
// on top of part of the chart. The helper is 4242.
json performDesktop() {
  // The tests depend on the order here. An elementPath is an index from 0 into the chart's
  // children: save is 0, field 3, pin 4, broken-press 13, on-radio 19, so a new element belongs at
  // the end. Chart must stay the first app and its window the fourth, since tests edit apps[0] and
  // windows[3]. Frames are in screen points, while clickAt counts from the window's corner at
  // (100, 100).
  return json::parse(R"({
    "frontmost": 501,
    "cursor": [1, 1],
    "apps": [{"pid": 812, "name": "Chart"}, {"pid": 501, "name": "Mail"}, {"pid": 900, "name": "Vanu"}],
    "windows": [
      {"number": 4101, "pid": 900, "bounds": [600, 280, 150, 80],
       "ax": {"role": "AXWindow", "frame": [600, 280, 150, 80], "children": [
         {"id": "panel", "role": "AXGroup", "frame": [600, 280, 150, 80]}]}},
      {"number": 220, "pid": 501, "bounds": [240, 290, 40, 40],
       "ax": {"role": "AXWindow", "frame": [240, 290, 40, 40], "children": [
         {"id": "mail-button", "role": "AXButton", "title": "Reply", "frame": [240, 290, 40, 40], "actions": ["AXPress"]}]}},
      {"number": 221, "pid": 501, "bounds": [700, 150, 60, 40],
       "ax": {"role": "AXWindow", "frame": [700, 150, 60, 40], "children": [
         {"role": "AXGroup", "frame": [700, 150, 60, 40]}]}},
      {"number": 305, "pid": 812, "bounds": [100, 100, 800, 600],
       "ax": {"id": "chart", "role": "AXWindow", "frame": [100, 100, 800, 600], "children": [
         {"id": "save", "role": "AXButton", "title": "", "description": "Save", "frame": [200, 600, 80, 30], "actions": ["AXPress"]},
         {"id": "sign", "role": "AXButton", "title": "Sign Note", "frame": [300, 600, 100, 30], "children": [
           {"id": "sign-label", "role": "AXStaticText", "value": "Sign Note", "frame": [310, 605, 60, 20]}]},
         {"id": "signature", "role": "AXButton", "title": "Signature", "frame": [420, 600, 100, 30]},
         {"id": "field", "role": "AXTextField", "value": "", "frame": [200, 200, 200, 24]},
         {"id": "pin", "role": "AXTextField", "subrole": "AXSecureTextField", "frame": [200, 250, 200, 24]},
         {"id": "open", "role": "AXButton", "title": "Open", "frame": [200, 300, 100, 30]},
         {"id": "refill", "role": "AXButton", "title": "Refill", "frame": [600, 300, 100, 30]},
         {"id": "behind", "role": "AXButton", "title": "Behind", "frame": [200, 400, 100, 30]},
         {"id": "cover", "role": "AXGroup", "frame": [240, 405, 20, 20]},
         {"id": "ghost", "role": "AXButton", "title": "Ghost"},
         {"id": "far", "role": "AXButton", "title": "Far", "frame": [2000, 2000, 60, 20], "actions": ["AXScrollToVisible"],
          "on": {"AXScrollToVisible": [{"set": "AXPosition", "value": {"point": [300, 450]}}]}},
         {"id": "stuck", "role": "AXButton", "title": "Stuck", "frame": [2000, 2000, 60, 20]},
         {"id": "roleless", "role": "AXButton", "failAttrs": {"AXRole": -25202}, "frame": [200, 500, 50, 20]},
         {"id": "broken-press", "role": "AXButton", "title": "Print", "frame": [500, 500, 80, 30], "actions": ["AXPress"],
          "actionResults": {"AXPress": -25200}},
         {"id": "untitled-send", "role": "AXButton", "frame": [600, 500, 100, 30], "children": [
           {"role": "AXStaticText", "value": "Send to pharmacy", "frame": [610, 505, 80, 20]}]},
         {"id": "under-mail", "role": "AXButton", "title": "Submit", "frame": [700, 150, 60, 40]},
         {"id": "radio", "role": "AXRadioButton", "title": "Daily", "value": 0, "frame": [200, 650, 80, 20], "actions": ["AXPress"],
          "on": {"AXPress": [{"set": "AXValue", "value": 1}]}},
         {"id": "deaf-radio", "role": "AXRadioButton", "title": "Weekly", "value": 0, "frame": [300, 650, 80, 20],
          "actions": ["AXPress"], "on": {"click": [{"set": "AXValue", "value": 1}]}},
         {"id": "dead-check", "role": "AXCheckBox", "title": "Fasting", "value": 0, "frame": [400, 650, 80, 20],
          "actions": ["AXPress"], "on": {"click": []}},
         {"id": "on-radio", "role": "AXRadioButton", "title": "Monthly", "value": 1, "frame": [500, 650, 80, 20],
          "actions": ["AXPress"]}
       ]}},
      {"number": 307, "pid": 812, "bounds": [1000, 100, 400, 300], "onScreen": false,
       "ax": {"role": "AXWindow", "frame": [1000, 100, 400, 300], "children": [
         {"id": "far-desk-button", "role": "AXButton", "title": "Next", "frame": [1100, 200, 80, 30]}]}},
      {"number": 2, "pid": 3, "bounds": [0, 0, 500, 500]}
    ]})");
}

json request(json fields) {
  json r = {{"cmd", "perform"}, {"pid", 812}, {"windowId", 305}};
  // The fields of a case replace the defaults, so a case can also change pid or windowId.
  r.update(fields);
  return r;
}

// One request that must be turned down; error is compared as the whole text, within a reply that
// may hold nothing else.
struct Refusal {
  const char* what;
  json request;
  std::string error;
};

// The ids past 32 bits are chosen to catch a narrowing cast: 4294968108 is 2^32 + 812 and would
// become the chart's pid, and 2^32 + 305 its window number. They have to be refused as missing,
// before any window is looked up under the shortened number.
TEST(Perform, RefusalsPostNothing) {
  const std::string gone = "That element isn't on the screen any more.";
  // Some of the geometry: clickAt (215, 510) is (315, 610) on screen, on the label inside Sign
  // Note, so the button is found from its child. (630, 70) is (730, 170), inside Mail's second
  // window and over Submit. Points need 2 points of margin: 798.5 is only 1.5 from the right edge
  // of an 800-point window. Open's centre (250, 315) lies in Mail's small window, Behind's centre
  // (250, 415) in the cover group, and Stuck stays at (2030, 2010), far outside the chart.
  const std::vector<Refusal> cases = {
      {"no pid", {{"cmd", "perform"}, {"windowId", 305}, {"action", "wait"}}, "pid and windowId are required"},
      {"pid as text", request({{"pid", "812"}, {"action", "wait"}}), "pid and windowId are required"},
      {"pid past 32 bits", request({{"pid", 4294968108LL}, {"action", "wait"}}), "pid and windowId are required"},
      {"window number past 32 bits", request({{"windowId", 4294967296LL + 305}, {"action", "wait"}}),
       "pid and windowId are required"},
      {"negative window number", request({{"windowId", -1}, {"action", "wait"}}), "pid and windowId are required"},
      {"the Vanu app", request({{"pid", 900}, {"windowId", 4101}, {"action", "click"}}), "Vanu doesn't act on its own windows."},
      {"the helper", request({{"pid", 4242}, {"action", "click"}}), "Vanu doesn't act on its own windows."},
      {"closed window", request({{"windowId", 999}, {"action", "wait"}}), "The EHR window isn't open any more."},
      {"another process's window", request({{"windowId", 2}, {"action", "wait"}}), "The EHR window isn't open any more."},
      {"unknown key", request({{"action", "key"}, {"text", "enter"}}), "Unknown key"},
      {"key with a space", request({{"action", "key"}, {"text", " return"}}), "Unknown key"},
      {"key without text", request({{"action", "key"}}), "Unknown key"},
      {"clickAt without y", request({{"action", "clickAt"}, {"x", 10}}), "x and y are required"},
      {"clickAt with text", request({{"action", "clickAt"}, {"x", "10"}, {"y", 10}}), "x and y are required"},
      {"clickAt in the margin", request({{"action", "clickAt"}, {"x", 1}, {"y", 1}}), "That point is outside the EHR window."},
      {"clickAt past the edge", request({{"action", "clickAt"}, {"x", 798.5}, {"y", 10}}), "That point is outside the EHR window."},
      {"clickAt on a committing button's label", request({{"action", "clickAt"}, {"x", 215}, {"y", 510}}),
       "That spot is a \"Sign Note\" button, which Vanu only presses by name, not by position."},
      {"clickAt on Save, named by its description", request({{"action", "clickAt"}, {"x", 110}, {"y", 510}}),
       "That spot is a \" Save\" button, which Vanu only presses by name, not by position."},
      {"clickAt on a committing button captioned only inside", request({{"action", "clickAt"}, {"x", 520}, {"y", 410}}),
       "That spot is a \"Send to pharmacy\" button, which Vanu only presses by name, not by position."},
      // Taking the input brings the chart over Mail, so the click would land
      // on the button under it.
      {"clickAt on a committing button under another app's window", request({{"action", "clickAt"}, {"x", 630}, {"y", 70}}),
       "That spot is a \"Submit\" button, which Vanu only presses by name, not by position."},
      {"no element", request({{"action", "click"}, {"elementPath", "99"}}), gone},
      {"no element named", request({{"action", "click"}}), gone},
      {"bogus action, no element", request({{"action", "bogus"}}), gone},
      {"unreadable role", request({{"action", "click"}, {"elementPath", "12"}}), gone},
      {"another app's element", request({{"action", "click"}, {"elementId", "n1"}}), "That element belongs to another app."},
      {"password field", request({{"action", "click"}, {"elementPath", "4"}}), "Vanu never types into password fields."},
      {"scroll on a password field", request({{"action", "scroll"}, {"elementPath", "4"}}), "Vanu never types into password fields."},
      {"type into a password field", request({{"action", "type"}, {"elementPath", "4"}, {"text", "1234"}}),
       "Vanu never types into password fields."},
      {"no frame", request({{"action", "click"}, {"elementPath", "9"}}), "That element has no place on the screen."},
      {"covered by another app", request({{"action", "click"}, {"elementPath", "5"}}),
       "Something else is covering that spot, so Vanu didn't click."},
      {"another element on top", request({{"action", "click"}, {"elementPath", "7"}}),
       "Something else is at that spot on screen, so Vanu didn't click."},
      {"centre outside the window", request({{"action", "click"}, {"elementPath", "11"}}), "That spot is outside the EHR window."},
      {"bogus action", request({{"action", "bogus"}, {"elementPath", "3"}}), "Unknown action bogus"},
      {"empty action", request({{"elementPath", "3"}}), "Unknown action "},
      {"window on another desktop", request({{"windowId", 307}, {"action", "clickAt"}, {"x", 100}, {"y", 100}}),
       "This step needs the EHR on screen. Go to the EHR's desktop, then press Try again (you can leave right after)."},
      {"element on another desktop", request({{"windowId", 307}, {"action", "click"}, {"elementPath", "0"}}),
       "This step needs the EHR on screen. Go to the EHR's desktop, then press Try again (you can leave right after)."},
  };
  for (const Refusal& c : cases) {
    Harness h(performDesktop(), 900, 4242);
    // The id is filed under the chart's process but leads to a Mail button, so the element's real
    // owner has to be checked, not just the snapshot it came from.
    h.ctx->lastSnapshot[812]["n1"] = Cached{h.sim().element("mail-button"), "0", {}};
    EXPECT_EQ(h.call(c.request), (json{{"ok", false}, {"error", c.error}})) << c.what;
    EXPECT_TRUE(h.sim().postedEvents().empty()) << c.what;
    // Whatever stage a refusal comes at, the focus must not stay borrowed.
    EXPECT_FALSE(h.ctx->borrowed) << c.what;
  }
}

TEST(Perform, WithoutAccessibility) {
  json scenario = performDesktop();
  scenario["consents"] = {{"accessibility", false}};
  Harness h(scenario, 900, 4242);
  // Even a wait, which touches no element, is refused without the consent.
  EXPECT_EQ(h.call(request({{"action", "wait"}})), (json{{"ok", false}, {"error", "no-accessibility"}}));
}

TEST(Perform, VanuPidUnknownRefusesPidMinusOne) {
  Harness h(performDesktop(), -1, 4242);
  // An unknown Vanu pid is held as -1, and a request for -1 compares equal to it.
  EXPECT_EQ(h.call(request({{"pid", -1}, {"action", "wait"}}))["error"], "Vanu doesn't act on its own windows.");
}

TEST(Perform, WaitSleepsOnlyForAnOpenWindow) {
  Harness h(performDesktop(), 900, 4242);
  EXPECT_EQ(h.call(request({{"action", "wait"}})), (json{{"ok", true}}));
  EXPECT_EQ(h.clock.slept(), 700ms);
  h.call(request({{"action", "wait"}, {"windowId", 999}}));
  // slept() is a running total, so the same 700 ms means that the second request returned without
  // sleeping.
  EXPECT_EQ(h.clock.slept(), 700ms);
}

TEST(Perform, KeysGoToTheFrontOrToTheProcess) {
  Harness h(performDesktop(), 900, 4242);
  // Mail is in front, so the key's two events are addressed to process 812, and the reply says so
  // in its method.
  EXPECT_EQ(h.call(request({{"action", "key"}, {"text", "Return"}})), (json{{"ok", true}, {"method", "background-keys"}}));
  auto events = h.sim().postedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].targetPid, 812);
  EXPECT_EQ(events[0].event.keyCode, 36);
  EXPECT_NE(h.sim().frontmostPid(), 812) << "the window is not brought forward";

  // With the chart already in front the events carry no target process and the reply names no
  // method. TAB also shows that the case of a key name doesn't matter.
  json front = performDesktop();
  front["frontmost"] = 812;
  Harness f(front, 900, 4242);
  EXPECT_EQ(f.call(request({{"action", "key"}, {"text", "TAB"}})), (json{{"ok", true}}));
  events = f.sim().postedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].targetPid);
  EXPECT_EQ(events[0].event.keyCode, 48);
}

TEST(Perform, ClickAtClicksForRealAndGivesTheFocusBack) {
  Harness h(performDesktop(), 900, 4242);
  // Signature holds "sign" only as part of a longer word, so it isn't a committing name and may be
  // clicked by position. The window's corner is added to the point: 100 + 325.5 = 425.5 and 100 +
  // 510 = 610.
  EXPECT_EQ(h.call(request({{"action", "clickAt"}, {"x", 325.5}, {"y", 510}})), (json{{"ok", true}, {"method", "mouse"}}));
  const auto events = h.sim().postedEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].event.type, EventType::leftMouseDown);
  EXPECT_EQ(events[1].event.location, (platform::Point{425.5, 610})) << "on the Signature button";
  // The perform handler gave the focus and the pointer back.
  EXPECT_FALSE(h.ctx->borrowed);
  // Mail and (1, 1) are what the scenario starts with.
  EXPECT_EQ(h.sim().frontmostPid(), 501);
  EXPECT_EQ(h.sim().cursor(), (platform::Point{1, 1}));
  // Two points in from the edge is inside.
  Harness edge(performDesktop(), 900, 4242);
  EXPECT_EQ(edge.call(request({{"action", "clickAt"}, {"x", 2}, {"y", 2}}))["ok"], true);
}

TEST(Perform, ClickAtWithoutAHitClicksWithoutTheButtonCheck) {
  json scenario = performDesktop();
  scenario["windows"][3]["ax"]["children"].clear();  // nothing under any point of the chart
  scenario["windows"][3].erase("ax");
  Harness h(scenario, 900, 4242);
  // The same point is refused while Save is there. With no element to name, the window check alone
  // decides.
  EXPECT_EQ(h.call(request({{"action", "clickAt"}, {"x", 110}, {"y", 510}}))["method"], "mouse");
}

TEST(Perform, ClickPressesNamedButtonsEvenCommittingOnes) {
  Harness h(performDesktop(), 900, 4242);
  // Save is a committing name, but here it is asked for as an element and not as a point, so it is
  // pressed.
  EXPECT_EQ(h.call(request({{"action", "click"}, {"elementPath", "0"}})), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_TRUE(h.sim().postedEvents().empty());
  EXPECT_EQ(h.clock.slept(), 200ms);
}

TEST(Perform, ClickFallsBackToARealClick) {
  struct Case {
    const char* what;
    std::string path;
    platform::Point at;
  };
  // Each click lands on the centre of the element's frame. Signature has no press action: 420 +
  // 100 / 2 = 470 and 600 + 30 / 2 = 615. Print offers one that fails. Refill lies under the panel
  // at (600, 280), but a window of Vanu's own doesn't count as covering the spot, where Mail's
  // does. Far starts at (2000, 2000) and is moved to (300, 450) by its scroll action, so its frame
  // must be read again after that: 300 + 60 / 2 = 330.
  const std::vector<Case> cases = {
      {"no press action", "2", {470, 615}},
      {"press fails", "13", {540, 515}},
      {"under the Vanu panel", "6", {650, 315}},
      {"scrolled into view first", "10", {330, 460}},
  };
  for (const Case& c : cases) {
    Harness h(performDesktop(), 900, 4242);
    EXPECT_EQ(h.call(request({{"action", "click"}, {"elementPath", c.path}})), (json{{"ok", true}, {"method", "mouse"}}))
        << c.what;
    const auto events = h.sim().postedEvents();
    ASSERT_EQ(events.size(), 3u) << c.what;
    EXPECT_EQ(events[2].event.location, c.at) << c.what;
  }
}

TEST(Perform, ScrollAnElementOrTheWholeWindow) {
  Harness h(performDesktop(), 900, 4242);
  // Far has its own scroll action, so no wheel event is needed, only a pause afterwards.
  EXPECT_EQ(h.call(request({{"action", "scroll"}, {"elementPath", "10"}})), (json{{"ok", true}}));
  EXPECT_TRUE(h.sim().postedEvents().empty());
  EXPECT_EQ(h.clock.slept(), 300ms);

  Harness w(performDesktop(), 900, 4242);
  // No snapshot holds n77. For a scroll that means the whole window, where a click would be
  // refused.
  EXPECT_EQ(w.call(request({{"action", "scroll"}, {"elementId", "n77"}})), (json{{"ok", true}}));
  const auto events = w.sim().postedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.type, EventType::mouseMoved);
  // The pointer is first moved to the middle of the window, 100 + 800 / 2 and 100 + 600 / 2, so
  // that the wheel event reaches the chart.
  EXPECT_EQ(events[0].event.location, (platform::Point{500, 400}));
  EXPECT_EQ(events[1].event.type, EventType::scrollWheel);
  EXPECT_EQ(events[1].event.scrollDelta, -360);
  EXPECT_EQ(events[1].event.location, (platform::Point{500, 400}));
  // The tag marks each posted event as Vanu's own.
  for (const auto& e : events) EXPECT_EQ(e.event.field(platform::kCGEventSourceUserData), VANU_TAG);
}

TEST(Perform, PressesAreConfirmedWhereTheStateCanBeRead) {
  // valueAfter is the control's AXValue once the step is over. posted is 0 when accessibility was
  // enough and 3 for one real click.
  struct Case {
    const char* what;
    json request;
    json reply;
    std::string id;
    int valueAfter;
    size_t posted;
  };
  const json ax = {{"ok", true}, {"method", "ax"}};
  const json mouse = {{"ok", true}, {"method", "mouse"}};
  const json unchanged = {{"ok", false}, {"error", "Vanu pressed that, but it didn't change."}};
  // A press that reports success isn't taken at its word where the control has a state. The deaf
  // radio accepts AXPress but stays at 0, so a real click follows and turns it on. The dead check
  // box ignores both, so the step fails although three events were posted. The radio that is
  // already on can't change to show that it was chosen; staying at 1 counts as success and must
  // not lead to a click.
  const std::vector<Case> cases = {
      {"a press that turns the radio on", request({{"action", "click"}, {"elementPath", "16"}}), ax, "radio", 1, 0},
      {"a press ignored, the click taken", request({{"action", "click"}, {"elementPath", "17"}}), mouse, "deaf-radio", 1, 3},
      {"chosen: the same fallback", request({{"action", "select"}, {"elementPath", "17"}}), mouse, "deaf-radio", 1, 3},
      {"neither press nor click changes it", request({{"action", "click"}, {"elementPath", "18"}}), unchanged, "dead-check", 0, 3},
      {"chosen: the same refusal", request({{"action", "select"}, {"elementPath", "18"}}), unchanged, "dead-check", 0, 3},
      {"a radio already on stays on", request({{"action", "select"}, {"elementPath", "19"}}), ax, "on-radio", 1, 0},
  };
  for (const Case& c : cases) {
    Harness h(performDesktop(), 900, 4242);
    EXPECT_EQ(h.call(c.request), c.reply) << c.what;
    // Read from the simulator and not from the reply, so a reply that claims too much is caught.
    EXPECT_EQ(h.sim().attribute(c.id, "AXValue"), platform::Value(c.valueAfter)) << c.what;
    EXPECT_EQ(h.sim().postedEvents().size(), c.posted) << c.what;
  }
}

// A greyed-out control is given a moment to be enabled (an EHR enables
// Save shortly after the last key), then refused; never pressed for show.
TEST(Perform, GreyedOutControlsAreWaitedForThenRefused) {
  const json greyed = {{"ok", false}, {"error", "That control is greyed out in the EHR, so Vanu didn't use it."}};
  // timeline lists the changes the simulated app makes by itself, and saved is what the press
  // leaves behind: "yes" if the button was pressed, "no" if not.
  struct Case {
    const char* what;
    json timeline;
    json action;
    json reply;
    const char* saved;
  };
  // The wait for a control to be enabled must last beyond 400 ms and end before 1500 ms; the cases
  // don't fix it more closely than that.
  const json enable = {{"set", "AXEnabled"}, {"value", true}, {"target", "save"}, {"afterMs", 400}};
  const json late = {{"set", "AXEnabled"}, {"value", true}, {"target", "save"}, {"afterMs", 1500}};
  const std::vector<Case> cases = {
      {"enabled a moment later", {enable}, {{"action", "click"}}, {{"ok", true}, {"method", "ax"}}, "yes"},
      {"never enabled", json::array(), {{"action", "click"}}, greyed, "no"},
      {"enabled too late", {late}, {{"action", "click"}}, greyed, "no"},
      {"typed into", json::array(), {{"action", "type"}, {"text", "x"}}, greyed, "no"},
  };
  for (const Case& c : cases) {
    // The button's press writes to a separate element, so a press that shouldn't have happened
    // leaves a trace even when the reply is a refusal.
    json desktop = test::oneWindow(
        {test::node("AXButton", {10, 10, 80, 30},
                    {{"id", "save"}, {"title", "Save"}, {"enabled", false}, {"actions", {"AXPress"}},
                     {"on", {{"AXPress", {{{"set", "AXValue"}, {"value", "yes"}, {"target", "saved"}}}}}}}),
         test::node("AXGroup", {}, {{"id", "saved"}, {"value", "no"}})},
        json::object(), {{"timeline", c.timeline}, {"frontmost", 10}});
    Harness h(desktop);
    // Built by hand because request would fill in the chart's process and window, which this
    // desktop doesn't have.
    json step = {{"cmd", "perform"}, {"pid", 10}, {"windowId", 5}, {"elementPath", "0"}};
    step.update(c.action);
    EXPECT_EQ(h.call(step), c.reply) << c.what;
    EXPECT_EQ(h.sim().attribute("saved", "AXValue")->text(), c.saved) << c.what;
    EXPECT_TRUE(h.sim().postedEvents().empty()) << c.what;
  }
}

TEST(Perform, InputThatCannotBeMadeIsNeverReportedDone) {
  struct Case {
    const char* what;
    // Decides the route of a key: with 501 in front it goes to the chart's process, with 812 in
    // front it goes out without a target. Both routes have to notice the failure.
    int frontmost;
    json request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a point", 501, request({{"action", "clickAt"}, {"x", 325.5}, {"y", 510}}), "Vanu couldn't click there."},
      {"an element without a press", 501, request({{"action", "click"}, {"elementPath", "2"}}), "Vanu couldn't click there."},
      {"a key in the background", 501, request({{"action", "key"}, {"text", "Return"}}), "Vanu couldn't press that key."},
      {"a key in front", 812, request({{"action", "key"}, {"text", "Tab"}}), "Vanu couldn't press that key."},
      {"the whole window", 501, request({{"action", "scroll"}, {"elementId", "n77"}}), "Vanu couldn't scroll that window."},
  };
  for (const Case& c : cases) {
    json scenario = performDesktop();
    // Makes the simulator's events fail, so each step gets as far as its input and then can't
    // carry it out. Signature has no press action and so ends in the same message as a click on a
    // point.
    scenario["eventsFail"] = true;
    scenario["frontmost"] = c.frontmost;
    Harness h(scenario, 900, 4242);
    EXPECT_EQ(h.call(c.request), (json{{"ok", false}, {"error", c.error}})) << c.what;
    EXPECT_TRUE(h.sim().postedEvents().empty()) << c.what;
  }
}

TEST(Perform, BackgroundKeysNeverGoIntoAPasswordField) {
  json scenario = performDesktop();
  // The request names no element, so the password field can only be noticed through the app's
  // focus, which is where a key sent to the process would go.
  scenario["apps"][0]["focused"] = "pin";
  Harness h(scenario, 900, 4242);
  EXPECT_EQ(h.call(request({{"action", "key"}, {"text", "Return"}})),
            (json{{"ok", false}, {"error", "Vanu never types into password fields."}}));
  EXPECT_TRUE(h.sim().postedEvents().empty());
}

TEST(Perform, TextOfTheWrongTypeCountsAsAbsent) {
  Harness h(performDesktop(), 900, 4242);
  // 36 is the key code that Return is posted with, but a number isn't accepted as a key; the
  // answer is the same as for a key without text.
  EXPECT_EQ(h.call(request({{"action", "key"}, {"text", 36}})), (json{{"ok", false}, {"error", "Unknown key"}}));
}

TEST(CommittingNames, WholeWordsAnyCase) {
  // A hyphen ends a word, so "re-sign" counts as "sign".
  for (const char* name : {"Save", "Save & close", "Sign", "Post-op note", "SUBMIT order", "Pay now", "re-sign"})
    EXPECT_TRUE(isCommittingName(name)) << name;
  // Unsaved and Signal hold "save" and "sign" only inside longer words, and "Sav e" isn't joined
  // across its space. An empty name commits nothing.
  for (const char* name : {"Unsaved", "Signal", "Signature", "Preorder", "", "Sav e"}) EXPECT_FALSE(isCommittingName(name)) << name;
}

}  // namespace
}  // namespace vanu
