/*
 * Answers a JSON request by looking its `cmd` up in a constant table and running the handler found
 * there. `typed` builds each entry: the request struct's `from` reads and checks the arguments,
 * and its result either becomes the refusal or goes on as a typed request to a plain function.
 * Those functions keep no state of their own; what lasts between requests, such as cached
 * snapshots and the set of apps with web accessibility on, lives in the Context. The lane is only
 * recorded here: `handle` runs the command on whatever thread calls it.
 */
#include "app/commands.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "act/perform.h"
#include "ax/text.h"
#include "ax/readers.h"
#include "capture/screenshot.h"
#include "core/context.h"
#include "core/fields.h"
#include "core/reply.h"
#include "input/focus.h"
#include "snapshot/snapshot.h"
#include "snapshot/wait_for.h"
#include "speech/transcribe.h"
#include "watch/switches.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"

namespace vanu {

using nlohmann::json;
using platform::Pid;
using platform::WindowNumber;

namespace {

// A request whose arguments cannot be used, and the reply's error.
struct Refusal {
  std::string error;
};
// Holds one of the two, so `from` cannot hand back a request together with an error.
template <typename Request>
using Parsed = std::variant<Request, Refusal>;

// A handler over a typed request: the request is read once, here; a
// refusal is the reply.
template <typename Request>
Command typed(std::string_view name, Lane lane, json (*run)(Context&, const Request&)) {
  // The lambda captures only a function pointer, so the command can run many times and on several
  // threads without sharing state of its own. `name` is kept as a view and must outlive the table,
  // as the string literals in COMMANDS do.
  return Command{name, lane, [run](Context& ctx, const json& request) -> json {
                   Parsed<Request> parsed = Request::from(request);
                   // Tested before the request is taken out, as std::get would throw on a variant
                   // that holds a Refusal. Handlers can therefore rely on what `from` checked.
                   if (const auto* refused = std::get_if<Refusal>(&parsed)) return failure(refused->error);
                   return run(ctx, std::get<Request>(parsed));
                 }};
}

// Cannot refuse: fields that come with such a request are ignored.
struct NoArguments {
  static Parsed<NoArguments> from(const json&) { return NoArguments{}; }
};

json ping(Context& ctx, const NoArguments&) { return json{{"ok", true}, {"pid", ctx.myPid}}; }

// `ok` says that the question was answered, not that the permissions are there: it stays true when
// all three are false.
json permissions(Context& ctx, const NoArguments&) {
  return json{{"ok", true},
              {"accessibility", ctx.ax().isProcessTrusted()},
              {"screenRecording", ctx.windowServer().preflightScreenCaptureAccess()},
              {"inputMonitoring", ctx.windowServer().preflightListenEventAccess()}};
}

struct PermissionRequest {
  std::optional<std::string> kind;  // both when absent
  // Any string is accepted. One that names neither permission leads to no prompt, and both are
  // just checked.
  static Parsed<PermissionRequest> from(const json& r) { return PermissionRequest{stringField(r, "kind")}; }
};

// Asks only for what `kind` names (both when it is absent); the other
// permission is merely checked. Input Monitoring cannot be asked for here.
json requestPermissions(Context& ctx, const PermissionRequest& request) {
  const auto& kind = request.kind;
  const bool accessibility = (!kind || *kind == "accessibility") ? ctx.ax().isProcessTrustedWithPrompt()
                                                                 : ctx.ax().isProcessTrusted();
  // Checked first, so the system is asked only when access is missing and `kind` allows it. With
  // `kind` "accessibility" and no access, the reply carries the false from this check.
  bool screenRecording = ctx.windowServer().preflightScreenCaptureAccess();
  if (!screenRecording && (!kind || *kind == "screenRecording"))
    screenRecording = ctx.windowServer().requestScreenCaptureAccess();
  return json{{"ok", true}, {"accessibility", accessibility}, {"screenRecording", screenRecording}};
}

// The reply is `ok` whatever the list holds; a missing permission shows only in the two flags
// beside it.
json windows(Context& ctx, const NoArguments&) {
  json list = listWindows(ctx);
  return json{{"ok", true},
              {"windows", std::move(list)},
              {"accessibility", ctx.ax().isProcessTrusted()},
              {"screenRecording", ctx.windowServer().preflightScreenCaptureAccess()}};
}

struct WindowInfoRequest {
  std::optional<WindowNumber> windowId;  // a window that does not exist when absent
  static Parsed<WindowInfoRequest> from(const json& r) { return WindowInfoRequest{windowField(r)}; }
};

json windowInfo(Context& ctx, const WindowInfoRequest& request) {
  // A missing id and an id that finds no window both leave this empty, and both are answered as a
  // window that does not exist, not as a failure.
  const auto window = request.windowId ? cgWindow(ctx, *request.windowId) : std::nullopt;
  if (!window) return json{{"ok", true}, {"exists", false}};
  const auto& owner = window->ownerPid;
  const auto front = frontmostPid(ctx.desktop);
  // An unknown owner is reported as pid 0 but compared as -1, so it cannot match a front process
  // of 0. With owner 420 and front process 420 `frontmost` is true; with no front process it is
  // false.
  return json{{"ok", true},
              {"exists", true},
              {"onScreen", window->onScreen},
              {"pid", owner.value_or(0)},
              {"bounds", rectJSON(window->frame())},
              {"frontmost", front.has_value() && *front == owner.value_or(-1)}};
}

// Shared by the requests that need both an application and one of its windows. The fields are
// plain values because `from` builds the struct only when both were read.
struct WindowOfProcess {
  Pid pid;
  WindowNumber windowId;
  static Parsed<WindowOfProcess> from(const json& r) {
    const auto pid = pidField(r);
    const auto windowId = windowField(r);
    if (!pid || !windowId) return Refusal{"pid and windowId are required"};
    return WindowOfProcess{*pid, *windowId};
  }
};

struct SnapshotRequest {
  WindowOfProcess window;
  bool changes;
  std::optional<std::string> find;  // none when absent or blank
  static Parsed<SnapshotRequest> from(const json& r) {
    Parsed<WindowOfProcess> window = WindowOfProcess::from(r);
    // Copied out into the caller's own result: the two Parsed types differ, so the inner one
    // cannot be returned as it is.
    if (const auto* refused = std::get_if<Refusal>(&window)) return *refused;
    auto find = stringField(r, "find");
    // The cleaned text serves only this test. A `find` that has content goes on to `snapshot` as
    // it was sent.
    if (find && clean(*find).empty()) find.reset();
    return SnapshotRequest{std::get<WindowOfProcess>(window), booleanField(r, "changes").value_or(false),
                           std::move(find)};
  }
};

json snapshotWindow(Context& ctx, const SnapshotRequest& request) {
  // Checked here and not in `from`, which has no Context and so cannot know `vanuPid`. It comes
  // first, so `snapshot` is not called for that process.
  if (request.window.pid == ctx.vanuPid) return failure(NOT_OWN_WINDOWS);
  return snapshot(ctx, request.window.pid, request.window.windowId, request.changes, request.find);
}

struct WaitForRequest {
  WindowOfProcess window;
  Until until;
  // Within 0 and LONGEST_WAIT once `from` has returned, with DEFAULT_WAIT for a request that gives
  // none. A `timeoutMs` of -500 becomes 0.
  std::chrono::milliseconds timeout;
  static Parsed<WaitForRequest> from(const json& r) {
    Parsed<WindowOfProcess> window = WindowOfProcess::from(r);
    if (const auto* refused = std::get_if<Refusal>(&window)) return *refused;
    std::string error;
    // A missing `until` is passed on as JSON null, so `Until::from` decides on it and supplies the
    // text of the refusal.
    const auto until = Until::from(r.value("until", json()), error);
    if (!until) return Refusal{error};
    // A longer wait is cut to the longest; a negative one reads once.
    const std::int64_t ms = std::clamp<std::int64_t>(integerField(r, "timeoutMs").value_or(DEFAULT_WAIT.count()), 0,
                                                     LONGEST_WAIT.count());
    return WaitForRequest{std::get<WindowOfProcess>(window), *until, std::chrono::milliseconds(ms)};
  }
};

// Blocks its thread until `waitFor` returns, which is why the table puts it in the pool: on the
// work queue it would hold up every request behind it.
json waitForCondition(Context& ctx, const WaitForRequest& request) {
  if (request.window.pid == ctx.vanuPid) return failure(NOT_OWN_WINDOWS);
  return waitFor(ctx, request.window.pid, request.window.windowId, request.until, request.timeout);
}

struct ScreenshotRequest {
  WindowNumber windowId;
  std::int64_t maxWidth;
  bool marks;
  // The window alone is required. Without the other two fields the picture is limited to a width
  // of 1024 and `marks` is off.
  static Parsed<ScreenshotRequest> from(const json& r) {
    const auto windowId = windowField(r);
    if (!windowId) return Refusal{"windowId is required"};
    return ScreenshotRequest{*windowId, integerField(r, "maxWidth").value_or(1024),
                             booleanField(r, "marks").value_or(false)};
  }
};

json screenshotWindow(Context& ctx, const ScreenshotRequest& request) {
  return screenshot(ctx, request.windowId, request.maxWidth, request.marks);
}

json performStep(Context& ctx, const PerformRequest& request) {
  // Kept in a variable because the input must be given back after the step and before the reply is
  // returned.
  json reply = perform(ctx, request);
  // A focus borrowed for the step never outlives it, whatever the outcome.
  giveBackInput(ctx);
  return reply;
}

struct FocusRequest {
  Pid pid;
  // Passed to `focusApp` as it is, empty when the request names no window; only the pid is
  // required.
  std::optional<WindowNumber> windowId;
  static Parsed<FocusRequest> from(const json& r) {
    const auto pid = pidField(r);
    if (!pid) return Refusal{"pid is required"};
    return FocusRequest{*pid, windowField(r)};
  }
};

json focus(Context& ctx, const FocusRequest& request) {
  if (request.pid == ctx.vanuPid) return failure("Not Vanu's own app");
  // One result fills both fields, so an application that did not come to the front gives `ok`
  // false without an `error` text.
  const bool front = focusApp(ctx, request.pid, request.windowId);
  return json{{"ok", front}, {"frontmost", front}};
}

struct ReleaseRequest {
  std::optional<Pid> pid;
  static Parsed<ReleaseRequest> from(const json& r) { return ReleaseRequest{pidField(r)}; }
};

// Gives up what the helper holds for one application: web accessibility it
// switched on (the browser's enhanced interface, not the manual switch) and
// the cached snapshot.
json release(Context& ctx, const ReleaseRequest& request) {
  const auto& pid = request.pid;
  // Only applications recorded in `webEnabled` are touched, so the setting of one the helper did
  // not switch on stays as it is.
  if (pid && ctx.webEnabled.contains(*pid)) {
    if (isChromium(ctx, *pid))
      (void)ctx.ax().setAttributeValue(ctx.ax().createApplication(*pid), "AXEnhancedUserInterface",
                                       platform::Value(false));
    // Forgotten even when the application is not Chromium or the write failed, since that result
    // is ignored. A second release then skips this block.
    ctx.webEnabled.erase(*pid);
  }
  // Without a pid the key is 0, so the entries of real applications stay and the reply is still
  // `ok`.
  ctx.lastSnapshot.erase(pid.value_or(0));
  // These keys are pairs that begin with the pid, so one application can own several entries. The
  // whole map is scanned for them, where `lastSnapshot` needs a single erase.
  std::erase_if(ctx.lastListing, [&](const auto& entry) { return entry.first.first == pid.value_or(0); });
  std::erase_if(ctx.charts, [&](const auto& entry) { return entry.first.first == pid.value_or(0); });
  return json{{"ok", true}};
}

struct TranscribeRequest {
  std::string path;
  std::string locale;
  // Never refuses: an absent field gets its default, and the values go to `transcribeInOwnProcess`
  // unchecked by this struct.
  static Parsed<TranscribeRequest> from(const json& r) {
    return TranscribeRequest{stringField(r, "path").value_or(""), stringField(r, "locale").value_or("en-US")};
  }
};

json transcribe(Context& ctx, const TranscribeRequest& request) {
  return transcribeInOwnProcess(ctx, request.path, request.locale);
}

struct WatchRequest {
  bool on;
  // A request without `on` counts as switching off.
  static Parsed<WatchRequest> from(const json& r) { return WatchRequest{booleanField(r, "on").value_or(false)}; }
};

json watch(Context& ctx, const WatchRequest& request) { return watchSwitch(ctx, request.on); }

struct RecordRequest {
  bool on;
  std::int64_t pid;  // checked by the switch: outside the range of processes it names none
  static Parsed<RecordRequest> from(const json& r) {
    return RecordRequest{booleanField(r, "on").value_or(false), integerField(r, "pid").value_or(-1)};
  }
};

json record(Context& ctx, const RecordRequest& request) { return recordSwitch(ctx, request.on, request.pid); }

// `typed` deduces the request type from the handler's signature, so a new command needs a struct
// with a `from`, a function and a row here. Names must differ, as the first match wins. The table
// is constant, so several threads can search it at once.
const Command COMMANDS[] = {
    typed("ping", Lane::work, ping),
    typed("permissions", Lane::work, permissions),
    typed("requestPermissions", Lane::work, requestPermissions),
    typed("listWindows", Lane::work, windows),
    typed("windowInfo", Lane::work, windowInfo),
    typed("snapshot", Lane::work, snapshotWindow),
    typed("screenshot", Lane::work, screenshotWindow),
    typed("perform", Lane::work, performStep),
    typed("focusApp", Lane::work, focus),
    typed("release", Lane::work, release),
    typed("transcribe", Lane::pool, transcribe),
    // Waits in the pool; its reads take their turns on the work queue.
    typed("waitFor", Lane::pool, waitForCondition),
    typed("watch", Lane::main, watch),
    typed("record", Lane::main, record),
};

}  // namespace

// Names are compared exactly, case included. The pointer leads into the static table, so callers
// may keep it and must not free it.
const Command* findCommand(std::string_view name) {
  for (const Command& command : COMMANDS)
    if (command.name == name) return &command;
  return nullptr;
}

// Looks the command up again even if the caller already did so to choose a lane; the lane is not
// checked here, so the caller must already be on the right thread.
json handle(Context& ctx, const json& request) {
  const std::string name = stringField(request, "cmd").value_or("");
  const Command* command = findCommand(name);
  if (!command) return failure("unknown command " + name);
  return command->run(ctx, request);
}

}  // namespace vanu
