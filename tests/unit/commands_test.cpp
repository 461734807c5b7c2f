/*
 * Checks the dispatcher's replies to whole requests, and what a request does besides replying. The
 * simulated desktop supplies the permissions, applications and windows; its log of calls shows
 * whether a permission prompt was raised. The first group covers ping, permissions and unknown
 * commands, the second covers window queries and the release of state kept for a process, which
 * its test puts into the context by hand.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;

int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

TEST(Dispatcher, PingAnswersWithOwnPid) {
  // The third argument, 4321, is the pid that the reply has to carry.
  Harness h(json::object(), -1, 4321);
  EXPECT_EQ(h.call({{"cmd", "ping"}}), (json{{"ok", true}, {"pid", 4321}}));
}

TEST(Dispatcher, PermissionsOnlyCheck) {
  // A prompt would be granted here, so one raised by mistake would also turn screenRecording to
  // true in the reply.
  Harness h(json{{"consents", {{"accessibility", true}, {"screenRecording", false}, {"inputMonitoring", true},
                           {"accessibilityOnPrompt", true}, {"screenRecordingOnPrompt", true}}}});
  EXPECT_EQ(h.call({{"cmd", "permissions"}}),
            (json{{"ok", true}, {"accessibility", true}, {"screenRecording", false}, {"inputMonitoring", true}}));
  const auto calls = h.sim().calls();
  EXPECT_EQ(count(calls, "AXIsProcessTrustedWithOptions prompt"), 0);
  EXPECT_EQ(count(calls, "CGRequestScreenCaptureAccess"), 0);
}

// Which of the two prompts each kind may raise, with both permissions
// missing and a person who grants whatever is asked.
TEST(Dispatcher, RequestPermissionsAsksOnlyForItsKind) {
  struct Case {
    json kind;  // null: no kind field
    bool asksAccessibility;
    bool asksScreenRecording;
  };
  // A string that names neither prompt asks for nothing and still gets an ok reply,
  // "Accessibility" with its capital included. Only a missing kind or one that isn't a string asks
  // for both.
  const std::vector<Case> cases = {
      {nullptr, true, true},
      {"accessibility", true, false},
      {"screenRecording", false, true},
      {"inputMonitoring", false, false},
      {"Accessibility", false, false},
      {7, true, true},  // a kind of the wrong type counts as absent
  };
  for (const Case& c : cases) {
    Harness h(json{{"consents", {{"accessibility", false}, {"screenRecording", false}, {"inputMonitoring", false},
                             {"accessibilityOnPrompt", true}, {"screenRecordingOnPrompt", true}}}});
    json request = {{"cmd", "requestPermissions"}};
    // Leaves the field out altogether for null, so that the first case tests a request without a
    // kind.
    if (!c.kind.is_null()) request["kind"] = c.kind;
    // Everything starts out as not granted and each prompt grants, so a permission reads true
    // exactly when it was asked for. This also requires the reply to give the state after the
    // prompts, not before them.
    EXPECT_EQ(h.call(request), (json{{"ok", true},
                                     {"accessibility", c.asksAccessibility},
                                     {"screenRecording", c.asksScreenRecording}}))
        << c.kind;
    const auto calls = h.sim().calls();
    EXPECT_EQ(count(calls, "AXIsProcessTrustedWithOptions prompt"), c.asksAccessibility ? 1 : 0) << c.kind;
    EXPECT_EQ(count(calls, "CGRequestScreenCaptureAccess"), c.asksScreenRecording ? 1 : 0) << c.kind;
  }
}

TEST(Dispatcher, ScreenRecordingAlreadyGrantedIsNotAskedFor) {
  Harness h(json{{"consents", {{"screenRecording", true}}}});
  EXPECT_EQ(h.call({{"cmd", "requestPermissions"}})["screenRecording"], true);
  EXPECT_EQ(count(h.sim().calls(), "CGRequestScreenCaptureAccess"), 0);
}

TEST(Dispatcher, UnknownCommands) {
  Harness h(json::object());
  // Names are matched exactly, with case and trailing space. A cmd that is missing or not a string
  // is treated as an empty name, which leaves the error ending in a space.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"cmd", "Ping"}}, "unknown command Ping"},
      {json::object(), "unknown command "},
      {{{"cmd", 5}}, "unknown command "},
      {{{"cmd", ""}}, "unknown command "},
      {{{"cmd", "ping "}}, "unknown command ping "},
  };
  for (const auto& [request, error] : cases)
    EXPECT_EQ(h.call(request), (json{{"ok", false}, {"error", error}})) << request;
}

}  // namespace
}  // namespace vanu

namespace vanu {
namespace {

// Each window has its own part: the first has a fractional position and belongs to the frontmost
// application, the second is off screen, and the third lacks its owner's pid.
json windowsScenario() {
  return json::parse(R"({
    "consents": {"screenRecording": false},
    "apps": [{"pid": 10, "name": "Chart"}, {"pid": 11, "name": "Mail"}],
    "frontmost": 10,
    "windows": [
      {"number": 1, "pid": 10, "bounds": [10.5, 20, 300, 200], "name": "Chart"},
      {"number": 2, "pid": 11, "bounds": [0, 0, 300, 200], "name": "Inbox", "onScreen": false},
      {"number": 3, "pid": 11, "bounds": [0, 0, 300, 200], "omit": ["kCGWindowOwnerPID"]}
    ]})");
}

TEST(DispatcherWindows, ListWindowsReply) {
  test::Harness h(windowsScenario());
  const json reply = h.call({{"cmd", "listWindows"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["accessibility"], true);
  EXPECT_EQ(reply["screenRecording"], false);
  // Three windows exist and two are listed, although windowInfo below finds all three by number.
  ASSERT_EQ(reply["windows"].size(), 2u);
  // The x of 10.5 is rounded to the nearest whole number, with the half going up to 11.
  EXPECT_EQ(reply["windows"][0]["bounds"], (json{{"x", 11}, {"y", 20}, {"w", 300}, {"h", 200}}));
}

TEST(DispatcherWindows, WindowInfo) {
  test::Harness h(windowsScenario());
  struct Case {
    json request;
    json reply;
  };
  // A window that can't be found is an ok reply with exists false, and so is an id that is
  // missing, negative or a string. 4294967297 is 2^32 + 1 and would turn into window 1 if it were
  // cut to 32 bits. 2.0 is accepted as 2. A window without an owner reports pid 0 and is not
  // frontmost.
  const std::vector<Case> cases = {
      {{{"cmd", "windowInfo"}}, {{"ok", true}, {"exists", false}}},
      {{{"cmd", "windowInfo"}, {"windowId", "1"}}, {{"ok", true}, {"exists", false}}},
      {{{"cmd", "windowInfo"}, {"windowId", 99}}, {{"ok", true}, {"exists", false}}},
      {{{"cmd", "windowInfo"}, {"windowId", -1}}, {{"ok", true}, {"exists", false}}},
      {{{"cmd", "windowInfo"}, {"windowId", 4294967297LL}}, {{"ok", true}, {"exists", false}}},
      {{{"cmd", "windowInfo"}, {"windowId", 1}},
       json::parse(R"({"ok": true, "exists": true, "onScreen": true, "pid": 10,
                       "bounds": {"x": 11, "y": 20, "w": 300, "h": 200}, "frontmost": true})")},
      {{{"cmd", "windowInfo"}, {"windowId", 2.0}},
       json::parse(R"({"ok": true, "exists": true, "onScreen": false, "pid": 11,
                       "bounds": {"x": 0, "y": 0, "w": 300, "h": 200}, "frontmost": false})")},
      {{{"cmd", "windowInfo"}, {"windowId", 3}},
       json::parse(R"({"ok": true, "exists": true, "onScreen": true, "pid": 0,
                       "bounds": {"x": 0, "y": 0, "w": 300, "h": 200}, "frontmost": false})")},
  };
  for (const Case& c : cases) EXPECT_EQ(h.call(c.request), c.reply) << c.request;
}

TEST(DispatcherWindows, ReleaseDropsTheSnapshotOfOneProcess) {
  test::Harness h(windowsScenario());
  // The same element key under three processes shows that release works by process. Key 0 is there
  // for the request without a pid further down.
  h.ctx->lastSnapshot[10]["n1"] = Cached{};
  h.ctx->lastSnapshot[11]["n1"] = Cached{};
  h.ctx->lastSnapshot[0]["n1"] = Cached{};
  h.ctx->webEnabled = {10};
  EXPECT_EQ(h.call({{"cmd", "release"}, {"pid", 10}}), (json{{"ok", true}}));
  EXPECT_FALSE(h.ctx->lastSnapshot.contains(10));
  EXPECT_TRUE(h.ctx->lastSnapshot.contains(11));
  // The released process also leaves webEnabled, which held only that one.
  EXPECT_TRUE(h.ctx->webEnabled.empty());
  // Without a pid: the entry of process 0 goes, webEnabled stays.
  h.ctx->webEnabled = {11};
  EXPECT_EQ(h.call({{"cmd", "release"}}), (json{{"ok", true}}));
  EXPECT_FALSE(h.ctx->lastSnapshot.contains(0));
  EXPECT_TRUE(h.ctx->lastSnapshot.contains(11));
  // Process 11 is still enabled: a request that names no process must not clear the set for
  // others.
  EXPECT_EQ(h.ctx->webEnabled, std::set<platform::Pid>{11});
}

}  // namespace
}  // namespace vanu
