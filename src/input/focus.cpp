#include "input/focus.h"

#include <chrono>

#include "ax/readers.h"
#include "core/context.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"

namespace vanu {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int FRONT_CHECKS = 16;
constexpr auto FRONT_CHECK_INTERVAL = 60ms;
constexpr auto PAUSE_WAIT_LIMIT = 6s;
constexpr auto PAUSE_POLL = 80ms;
constexpr auto BEFORE_REACTIVATION = 120ms;
constexpr auto AFTER_REACTIVATION = 150ms;
constexpr auto REOPEN_LIMIT = 2s;
// How far above the focused element keysReach looks for the target: the
// focus may sit in an editor inside a combo box or a web field.
constexpr int FOCUS_LEVELS = 4;

bool isFrontmost(Context& ctx, Pid pid) {
  const auto front = frontmostPid(ctx.desktop);
  return front && *front == pid;
}

bool bringForward(Context& ctx, Pid pid, std::optional<WindowNumber> windowId) {
  Accessibility& ax = ctx.ax();
  const Element app = ax.createApplication(pid);
  if (windowId)
    if (auto window = axWindow(ctx, pid, *windowId)) {
      (void)ax.setAttributeValue(*window, "AXMain", Value(true));
      (void)ax.performAction(*window, "AXRaise");
    }
  (void)ax.setAttributeValue(app, "AXFrontmost", Value(true));
  if (ctx.workspace().runningApplication(pid)) ctx.workspace().activate(pid);
  for (int check = 1;; ++check) {
    if (isFrontmost(ctx, pid)) return true;
    if (check == FRONT_CHECKS) return false;
    ctx.clock.sleepFor(FRONT_CHECK_INTERVAL);
  }
}

}  // namespace

std::optional<Element> focusedElement(Accessibility& ax, Pid pid) {
  const auto focused = attr(ax, ax.createApplication(pid), "AXFocusedUIElement");
  if (!focused || !focused->is<Element>()) return std::nullopt;
  return *focused->get<Element>();
}

bool keysReach(Accessibility& ax, Pid pid, const Element& target) {
  const std::optional<Element> focused = focusedElement(ax, pid);
  if (!focused || isSecure(ax, *focused)) return false;
  std::optional<Element> at = focused;
  for (int up = 0; at && up < FOCUS_LEVELS; ++up) {
    if (*at == target) return true;
    at = parentOf(ax, *at);
  }
  return false;
}

std::int64_t clockNanoseconds(Context& ctx) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.clock.now().time_since_epoch()).count();
}

bool takeInput(Context& ctx, Pid pid, std::optional<WindowNumber> windowId) {
  if (windowId) {
    const auto window = cgWindow(ctx, *windowId);
    if (!window || !window->onScreen) return false;
  }
  if (!ctx.borrowed && isFrontmost(ctx, pid)) return true;

  // Wait for the person to pause, but not for ever.
  const auto deadline = ctx.clock.now() + PAUSE_WAIT_LIMIT;
  bool waited = false;
  for (;;) {
    const std::int64_t last = ctx.lastPersonInput.load();
    const auto idle = ctx.windowServer().personIdle();
    const bool recent =
        (last != DISTANT_PAST && clockNanoseconds(ctx) - last < std::chrono::nanoseconds(PERSON_PAUSE).count()) ||
        (idle && *idle < PERSON_PAUSE);
    if (!recent || ctx.clock.now() >= deadline) break;
    ctx.clock.sleepFor(PAUSE_POLL);
    waited = true;
  }
  // While the person was busy, the application may have moved on (to
  // another patient's chart): what the input was checked against is
  // checked again.
  if (waited && ctx.inputGuard)
    if (auto refused = ctx.inputGuard()) {
      ctx.inputRefused = std::move(refused);
      return false;
    }

  if (!ctx.borrowed) {
    Borrowed borrow;
    if (auto front = ctx.workspace().frontmostApplication(); front && front->pid != pid) borrow.app = front;
    borrow.cursor = ctx.windowServer().cursorLocation();
    ctx.borrowed = borrow;
  }
  if (isFrontmost(ctx, pid)) return true;
  return bringForward(ctx, pid, windowId);
}

bool focusApp(Context& ctx, Pid pid, std::optional<WindowNumber> windowId) { return bringForward(ctx, pid, windowId); }

void giveBackInput(Context& ctx) {
  if (!ctx.borrowed) return;
  const Borrowed borrow = *ctx.borrowed;
  ctx.borrowed.reset();
  if (borrow.cursor) {
    ctx.windowServer().warpCursor(*borrow.cursor);
    ctx.windowServer().associateMouseAndCursor(true);
  }
  // The Vanu app is never brought back over the application it asked for.
  if (!borrow.app || borrow.app->pid == ctx.vanuPid) return;
  ctx.clock.sleepFor(BEFORE_REACTIVATION);
  ctx.workspace().activate(borrow.app->pid);
  ctx.clock.sleepFor(AFTER_REACTIVATION);
  if (isFrontmost(ctx, borrow.app->pid) || !borrow.app->bundleURL) return;
  auto opened = std::make_shared<Semaphore>(0);
  ctx.workspace().openApplication(*borrow.app->bundleURL, true, false, [opened] { opened->release(); });
  ctx.clock.wait(*opened, REOPEN_LIMIT);
}

}  // namespace vanu
