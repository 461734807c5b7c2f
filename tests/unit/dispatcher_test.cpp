/*
 * Sends JSON commands through a harness and compares whole replies, so an extra or missing field
 * fails too. Where permissions are involved, the simulated platform's call log is then searched to
 * show which consent prompts were raised. Each test builds its own harness from a scenario, which
 * sets the consents held at the start.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;

// Matches whole log entries, so a call logged with other arguments is not counted.
int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

TEST(Dispatcher, PingAnswersWithOwnPid) {
  Harness h(json::object(), -1, 4321);
  EXPECT_EQ(h.call({{"cmd", "ping"}}), (json{{"ok", true}, {"pid", 4321}}));
}

TEST(Dispatcher, PermissionsOnlyCheck) {
  // Both prompts would grant if raised, so a stray screen recording prompt would also turn the
  // false in the reply to true.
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
  // Kinds are matched exactly: "Accessibility" with a capital asks for nothing, yet the reply is
  // still ok.
  const std::vector<Case> cases = {
      {nullptr, true, true},
      {"accessibility", true, false},
      {"screenRecording", false, true},
      {"inputMonitoring", false, false},
      {"Accessibility", false, false},
      {7, true, true},  // a kind of the wrong type counts as absent
  };
  for (const Case& c : cases) {
    // A fresh harness for each row, because a permission granted by one row's prompt would hide
    // the prompt expected in the next.
    Harness h(json{{"consents", {{"accessibility", false}, {"screenRecording", false}, {"inputMonitoring", false},
                             {"accessibilityOnPrompt", true}, {"screenRecordingOnPrompt", true}}}});
    json request = {{"cmd", "requestPermissions"}};
    if (!c.kind.is_null()) request["kind"] = c.kind;
    // Both permissions start out missing and a prompt grants, so each is true in the reply exactly
    // when it was asked for.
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
  // A missing or non-string cmd reads as the empty name, while case and trailing spaces count and
  // are echoed back.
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
