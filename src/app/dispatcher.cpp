/*
 * Answers a request by comparing its `cmd` with one name after another and running the matching
 * branch, directly or through a helper function. Arguments are read from the JSON inside each
 * branch, and a missing required one returns a failure before any work is done. State that
 * outlasts a request is kept in the Context, where `release` clears part of it. The branches that
 * act on an application refuse Vanu's own process first where they compare pids.
 */
#include "app/dispatcher.h"

#include "app/fields.h"
#include "act/perform.h"
#include "ax/readers.h"
#include "capture/screenshot.h"
#include "core/context.h"
#include "input/focus.h"
#include "snapshot/snapshot.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"
#include "app/reply.h"

namespace vanu {

namespace {

// The three flags report the permissions; `ok` is true even when none is granted.
json permissions(Context& ctx) {
  return json{{"ok", true},
              {"accessibility", ctx.ax().isProcessTrusted()},
              {"screenRecording", ctx.windowServer().preflightScreenCaptureAccess()},
              {"inputMonitoring", ctx.windowServer().preflightListenEventAccess()}};
}

// Asks only for what `kind` names (both when it is absent); the other
// permission is merely checked. Input Monitoring cannot be asked for here.
json requestPermissions(Context& ctx, const json& request) {
  const auto kind = stringField(request, "kind");
  // Only one of the two calls is made. A `kind` of "screenRecording" takes the second, so the
  // state is read without a prompt.
  const bool accessibility = (!kind || *kind == "accessibility") ? ctx.ax().isProcessTrustedWithPrompt()
                                                                 : ctx.ax().isProcessTrusted();
  bool screenRecording = ctx.windowServer().preflightScreenCaptureAccess();
  // Access that is already there is not asked for again. When `kind` names something else, the
  // false from the check above goes into the reply.
  if (!screenRecording && (!kind || *kind == "screenRecording"))
    screenRecording = ctx.windowServer().requestScreenCaptureAccess();
  return json{{"ok", true}, {"accessibility", accessibility}, {"screenRecording", screenRecording}};
}

json windowInfo(Context& ctx, const json& request) {
  const auto windowId = windowField(request);
  // No id and no such window end alike, with `exists` false in a reply that is still `ok`.
  const auto window = windowId ? cgWindow(ctx, *windowId) : std::nullopt;
  if (!window) return json{{"ok", true}, {"exists", false}};
  // May be empty when the description holds no owner. The reply then shows pid 0, while the
  // `frontmost` test uses -1 so that a front process of 0 is not taken for the owner.
  const auto owner = descriptionInteger(*window, platform::kCGWindowOwnerPID);
  const auto front = frontmostPid(ctx.desktop);
  return json{{"ok", true},
              {"exists", true},
              {"onScreen", descriptionBoolean(*window, platform::kCGWindowIsOnscreen).value_or(false)},
              {"pid", owner.value_or(0)},
              {"bounds", rectJSON(boundsOf(*window))},
              {"frontmost", front.has_value() && *front == owner.value_or(-1)}};
}

// Gives up what the helper holds for one application: web accessibility it
// switched on (the browser's enhanced interface, not the manual switch) and
// the cached snapshot.
json release(Context& ctx, const json& request) {
  const auto pid = pidField(request);
  // The set records where web accessibility was switched on; an application outside it keeps its
  // setting.
  if (pid && ctx.webEnabled.contains(*pid)) {
    if (isChromium(ctx, *pid))
      (void)ctx.ax().setAttributeValue(ctx.ax().createApplication(*pid), "AXEnhancedUserInterface",
                                 platform::Value(false));
    // Runs whether or not the attribute was written, so a repeated release does not try again.
    ctx.webEnabled.erase(*pid);
  }
  // An absent pid becomes key 0, which leaves the snapshots of real applications in place.
  ctx.lastSnapshot.erase(pid.value_or(0));
  return json{{"ok", true}};
}

}  // namespace

// The names are exclusive, so the order of the tests does not affect the answer. A name that
// matches none reaches the failure at the end, which repeats it to the caller.
json handle(Context& ctx, const json& request) {
  const std::string cmd = stringField(request, "cmd").value_or("");
  if (cmd == "ping") return json{{"ok", true}, {"pid", ctx.myPid}};
  if (cmd == "permissions") return permissions(ctx);
  if (cmd == "requestPermissions") return requestPermissions(ctx, request);
  if (cmd == "listWindows") {
    json windows = listWindows(ctx);
    return json{{"ok", true},
                {"windows", std::move(windows)},
                {"accessibility", ctx.ax().isProcessTrusted()},
                {"screenRecording", ctx.windowServer().preflightScreenCaptureAccess()}};
  }
  if (cmd == "windowInfo") return windowInfo(ctx, request);
  if (cmd == "snapshot") {
    const auto pid = pidField(request);
    const auto windowId = windowField(request);
    // Both values are needed before the next test and the call, which dereference them.
    if (!pid || !windowId) return failure("pid and windowId are required");
    if (*pid == ctx.vanuPid) return failure("Vanu doesn't read its own windows.");
    return snapshot(ctx, *pid, *windowId);
  }
  if (cmd == "screenshot") {
    const auto windowId = windowField(request);
    if (!windowId) return failure("windowId is required");
    return screenshot(ctx, *windowId, integerField(request, "maxWidth").value_or(1024));
  }
  if (cmd == "perform") {
    // Held while the input is given back, so the step is over before the focus changes again.
    json reply = perform(ctx, request);
    // A focus borrowed for the step never outlives it, whatever the outcome.
    giveBackInput(ctx);
    return reply;
  }
  if (cmd == "focusApp") {
    const auto pid = pidField(request);
    if (!pid) return failure("pid is required");
    if (*pid == ctx.vanuPid) return failure("Not Vanu's own app");
    // The window is optional and passed on as read. The result sets both `ok` and `frontmost`, so
    // failing to reach the front is a failed reply.
    const bool front = focusApp(ctx, *pid, windowField(request));
    return json{{"ok", front}, {"frontmost", front}};
  }
  if (cmd == "release") return release(ctx, request);
  return failure("unknown command " + cmd);
}

}  // namespace vanu
