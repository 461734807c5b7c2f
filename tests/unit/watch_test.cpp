#include "watch/tap.h"

#include <gtest/gtest.h>

#include "input/focus.h"
#include "input/synthetic.h"
#include "support/harness.h"
#include "watch/record.h"
#include "watch/switches.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::EventType;
using test::Harness;

Event keyPress(std::uint16_t code, std::uint64_t flags = 0) {
  Event e;
  e.type = EventType::keyDown;
  e.keyCode = code;
  e.flags = flags;
  return e;
}

Event mousePress(double x, double y, EventType type = EventType::leftMouseDown) {
  Event e;
  e.type = type;
  e.location = {x, y};
  return e;
}

// The chart (812) in front, Mail (501) at the right, nothing at the bottom.
json watchDesktop() {
  return json::parse(R"({
    "frontmost": 812,
    "apps": [{"pid": 812}, {"pid": 501}],
    "windows": [
      {"number": 220, "pid": 501, "bounds": [600, 0, 400, 300]},
      {"number": 221, "pid": 501, "bounds": [0, 0, 1000, 1000], "alpha": 0},
      {"number": 305, "pid": 812, "bounds": [0, 0, 600, 600]}]})");
}

TEST(Watch, ReportsThePersonsPresses) {
  Harness h(watchDesktop(), -1, 4242);
  h.ctx->watching = true;
  tapCallback(*h.ctx, EventType::keyDown, keyPress(4));
  tapCallback(*h.ctx, EventType::keyDown, keyPress(platform::KEY_ESCAPE));
  tapCallback(*h.ctx, EventType::leftMouseDown, mousePress(700.5, 100));
  tapCallback(*h.ctx, EventType::rightMouseDown, mousePress(100, 100, EventType::rightMouseDown));
  tapCallback(*h.ctx, EventType::otherMouseDown, mousePress(100, 900, EventType::otherMouseDown));
  const auto lines = h.out.waitForLines(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"event":"person-input","frontPid":812,"kind":"key"})");
  EXPECT_EQ(lines[1], R"({"event":"escape","frontPid":812})");
  EXPECT_EQ(lines[2], R"({"event":"person-input","kind":"mouse","pid":501,"x":700.5,"y":100.0})");
  EXPECT_EQ(json::parse(lines[3])["pid"], 812);
  EXPECT_EQ(json::parse(lines[4])["pid"], 0) << "no visible window there (a transparent one does not count)";
  EXPECT_NE(h.ctx->lastPersonInput.load(), DISTANT_PAST);
}

TEST(Watch, IgnoresTheHelpersOwnInput) {
  Harness h(watchDesktop(), -1, 4242);
  h.ctx->watching = true;
  Event marked = keyPress(4);
  tag(marked);
  tapCallback(*h.ctx, EventType::keyDown, marked);
  Event fromHelper = keyPress(4);
  fromHelper.fields[platform::kCGEventSourceUnixProcessID] = 4242;
  tapCallback(*h.ctx, EventType::keyDown, fromHelper);
  EXPECT_EQ(h.ctx->lastPersonInput.load(), DISTANT_PAST);
  // Not watching: no event, no time.
  h.ctx->watching = false;
  tapCallback(*h.ctx, EventType::keyDown, keyPress(4));
  EXPECT_EQ(h.ctx->lastPersonInput.load(), DISTANT_PAST);
  h.ctx->watching = true;
  tapCallback(*h.ctx, EventType::keyDown, keyPress(5));
  EXPECT_EQ(h.out.waitForLines(1).size(), 1u);
}

TEST(Watch, SwitchReplies) {
  Harness h(watchDesktop());
  EXPECT_EQ(watchSwitch(*h.ctx, true).dump(), R"({"monitor":true,"ok":true,"watching":true})");
  EXPECT_EQ(watchSwitch(*h.ctx, false).dump(), R"({"monitor":true,"ok":true,"watching":false})");
  Harness denied(json{{"consents", {{"inputMonitoring", false}}}});
  EXPECT_EQ(watchSwitch(*denied.ctx, true).dump(), R"({"monitor":false,"ok":true,"watching":true})");
  EXPECT_TRUE(denied.ctx->watching);
}

// A window being recorded: a button with a label inside, a check box, a
// search field with the focus, a password field with a part inside, rows
// with context.
json recordDesktop(int frontmost = 812) {
  return json::parse(R"({
    "frontmost": )" + std::to_string(frontmost) + R"(,
    "apps": [{"pid": 812, "focused": "search"}, {"pid": 501}],
    "windows": [{"number": 305, "pid": 812, "bounds": [0, 0, 800, 600], "ax": {"role": "AXWindow", "frame": [0, 0, 800, 600], "children": [
      {"role": "AXRow", "frame": [0, 0, 800, 40], "children": [
        {"role": "AXStaticText", "value": "Metformin 500 mg", "frame": [0, 0, 200, 40]},
        {"id": "refill", "role": "AXButton", "frame": [300, 0, 100, 40], "children": [
          {"id": "refill-label", "role": "AXStaticText", "value": "Refill", "frame": [310, 5, 40, 30]},
          {"role": "AXStaticText", "value": "Request", "frame": [350, 5, 40, 30]}]}]},
      {"role": "AXGroup", "frame": [0, 50, 800, 40], "children": [
        {"role": "AXStaticText", "value": "Allergies", "frame": [0, 50, 100, 40]},
        {"id": "check", "role": "AXCheckBox", "title": "Allergies", "value": 1, "frame": [300, 50, 100, 40]}]},
      {"id": "search", "role": "AXTextField", "subrole": "AXSearchField", "placeholder": "Search chart", "frame": [0, 100, 300, 30]},
      {"id": "pin", "role": "AXTextField", "subrole": "AXSecureTextField", "frame": [0, 150, 300, 30], "children": [
        {"id": "pin-part", "role": "AXGroup", "frame": [0, 150, 100, 30]}]},
      {"role": "AXGroup", "frame": [0, 200, 800, 40], "children": [
        {"role": "AXStaticText", "value": "ok", "frame": [0, 200, 50, 40]},
        {"id": "lonely", "role": "AXButton", "title": "Lonely", "frame": [300, 200, 80, 40]}]}
    ]}}]})");
}

TEST(Record, ClicksAndKeysBecomeRecEvents) {
  Harness h(recordDesktop());
  h.ctx->recPid = 812;
  recordClick(*h.ctx, {320, 20});   // the label inside the button
  recordClick(*h.ctx, {350, 70});   // the check box
  recordClick(*h.ctx, {10, 110});   // the search field
  recordClick(*h.ctx, {10, 160});   // inside the password field
  recordClick(*h.ctx, {320, 210});  // a group whose only text is too short
  for (std::uint16_t code : {4, 5, 6}) recordKey(*h.ctx, code, true);
  recordKey(*h.ctx, 0, false);  // Command-A
  recordKey(*h.ctx, 36, false);  // Return, even with Command held
  const auto lines = h.out.waitForLines(8);
  std::vector<json> got;
  for (const auto& l : lines) got.push_back(json::parse(l));
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], json::parse(R"({"event": "rec", "kind": "click", "role": "button", "name": "Refill Request",
                                     "context": "Metformin 500 mg Refill Request"})"));
  EXPECT_EQ(got[1], json::parse(R"({"event": "rec", "kind": "click", "role": "checkbox", "name": "Allergies", "checked": true})"))
      << "a context equal to the name is passed over";
  EXPECT_EQ(got[2], json::parse(R"({"event": "rec", "kind": "focus", "role": "searchbox", "name": "Search chart"})"));
  EXPECT_EQ(got[3], json::parse(R"({"event": "rec", "kind": "click", "role": "button", "name": "Lonely"})"));
  for (int i = 4; i < 7; ++i)
    EXPECT_EQ(got[i], json::parse(R"({"event": "rec", "kind": "type", "role": "searchbox", "name": "Search chart"})"));
  EXPECT_EQ(got[7]["kind"], "enter");
}

TEST(Record, OnlyTheRecordedProcessAndTextRoles) {
  Harness h(recordDesktop());
  h.ctx->recPid = 501;
  recordClick(*h.ctx, {350, 70});
  json withCheckFocused = recordDesktop();
  withCheckFocused["apps"][0]["focused"] = "check";
  Harness c(withCheckFocused);
  c.ctx->recPid = 812;
  recordKey(*c.ctx, 4, true);
  json withPinFocused = recordDesktop();
  withPinFocused["apps"][0]["focused"] = "pin-part";
  Harness p(withPinFocused);
  p.ctx->recPid = 812;
  recordKey(*p.ctx, 4, true);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(h.out.lines().empty());
  EXPECT_TRUE(c.out.lines().empty()) << "keys in a check box are not recorded";
  EXPECT_TRUE(p.out.lines().empty()) << "nothing in or below a password field";
}

TEST(Record, TapHandsOverPressesAndStillWatches) {
  Harness h(recordDesktop(), -1, 4242);
  h.ctx->recPid = 812;
  h.ctx->watching = true;
  tapCallback(*h.ctx, EventType::keyDown, keyPress(4));
  tapCallback(*h.ctx, EventType::keyDown, keyPress(0, platform::kCGEventFlagMaskCommand));
  tapCallback(*h.ctx, EventType::keyDown, keyPress(48));
  tapCallback(*h.ctx, EventType::leftMouseDown, mousePress(350, 70));
  h.ctx->recQueue.waitIdle();
  const auto lines = h.out.waitForLines(6);
  int rec = 0, person = 0;
  for (const auto& l : lines) (json::parse(l)["event"] == "rec" ? rec : person)++;
  EXPECT_EQ(person, 4) << "every press is reported";
  EXPECT_EQ(rec, 2) << "one typed key and one click; Command-A and Tab are not typing";

  // The helper's own presses are not recorded either.
  Harness own(recordDesktop(), -1, 4242);
  own.ctx->recPid = 812;
  Event marked = mousePress(350, 70);
  tag(marked);
  tapCallback(*own.ctx, EventType::leftMouseDown, marked);
  own.ctx->recQueue.waitIdle();
  EXPECT_TRUE(own.out.lines().empty());
}

TEST(Record, SwitchReplies) {
  struct Case {
    bool on;
    std::int64_t pid;
    json scenario;
    std::string reply;
  };
  const json granted = recordDesktop();
  const json denied = json{{"consents", {{"inputMonitoring", false}}}};
  const std::vector<Case> cases = {
      {true, 812, granted, R"({"error":null,"ok":true,"recording":true})"},
      {true, 900, granted, R"({"error":"no-input-monitoring","ok":false,"recording":false})"},
      {true, 0, granted, R"({"error":"no-input-monitoring","ok":false,"recording":false})"},
      {true, 4294968108LL, granted, R"({"error":"no-input-monitoring","ok":false,"recording":false})"},
      {true, 812, denied, R"({"error":"no-input-monitoring","ok":false,"recording":false})"},
      {false, 812, granted, R"({"error":null,"ok":true,"recording":false})"},
  };
  for (const Case& c : cases) {
    Harness h(c.scenario, 900);
    EXPECT_EQ(recordSwitch(*h.ctx, c.on, c.pid).dump(), c.reply) << c.pid;
  }
}

}  // namespace
}  // namespace vanu
