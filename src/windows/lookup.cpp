/*
 * Resolves a window number to the accessibility element that stands for it, and switches on web
 * accessibility for a process. axWindow goes from cheap to costly: the listed elements by number,
 * the same list by frame, then offDesktopWindow, which probes element ids one by one. That search
 * keeps its finds in ctx.offDesktop, while ctx.webEnabled remembers which processes were already
 * switched on.
 */
#include "windows/lookup.h"

#include <algorithm>
#include <cmath>

#include "ax/readers.h"
#include "core/context.h"
#include "windows/catalogue.h"

namespace vanu {

using namespace platform;

namespace {

// A window element whose left edge, top edge and width all lie within this
// many points of the window's frame is the window. Heights differ between
// the two views (title bars, toolbars), so they are not compared.
constexpr double FRAME_TOLERANCE = 2.0;

}  // namespace

std::optional<Element> axWindow(Context& ctx, Pid pid, WindowNumber windowId) {
  Accessibility& ax = ctx.ax();
  const std::vector<Element> windows = axWindows(ctx, pid);
  for (const Element& w : windows)
    if (ax.getWindow(w) == windowId) return w;

  // Reached only when no listed element reported the number. The comparison is strict: against a
  // left edge of 100, 101.9 matches and 102 does not. The first match in list order wins.
  if (auto window = cgWindow(ctx, windowId)) {
    const Rect bounds = window->frame();
    for (const Element& w : windows) {
      auto position = attr(ax, w, "AXPosition");
      if (!position || !position->is<Point>()) continue;
      auto size = attr(ax, w, "AXSize");
      if (!size || !size->is<Size>()) continue;
      const Point p = *position->get<Point>();
      const Size s = *size->get<Size>();
      if (std::abs(p.x - bounds.origin.x) < FRAME_TOLERANCE && std::abs(p.y - bounds.origin.y) < FRAME_TOLERANCE &&
          std::abs(s.width - bounds.size.width) < FRAME_TOLERANCE)
        return w;
    }
  }
  return offDesktopWindow(ctx, pid, windowId);
}

std::optional<Element> offDesktopWindow(Context& ctx, Pid pid, WindowNumber windowId) {
  Accessibility& ax = ctx.ax();
  // A remembered element is used only while it still reports this pid and the window role;
  // otherwise it is dropped and searched for anew.
  if (auto cached = ctx.offDesktop.find(windowId); cached != ctx.offDesktop.end()) {
    const Element element = cached->second;
    if (ax.getPid(element) == pid && str(ax, element, "AXRole") == "AXWindow") return element;
  }
  ctx.offDesktop.erase(windowId);
  // Without a record the search is skipped, which spares up to 3000 probes (ids 0 to 2999).
  if (!cgWindow(ctx, windowId)) return std::nullopt;
  for (std::uint64_t id = 0; id <= MAX_REMOTE_ELEMENT_ID; ++id) {
    auto element = ax.createWithRemoteToken(remoteToken({pid, id}));
    if (!element) continue;
    if (str(ax, *element, "AXRole") != "AXWindow") continue;
    if (ax.getWindow(*element) == windowId) {
      ctx.offDesktop[windowId] = *element;
      return element;
    }
  }
  return std::nullopt;
}

std::string inputError(Context& ctx, std::optional<WindowNumber> windowId) {
  // A recorded refusal outranks the desktop check.
  if (ctx.inputRefused) return *ctx.inputRefused;
  if (!windowId || onCurrentDesktop(ctx, *windowId)) return "Vanu couldn't bring the EHR forward.";
  return "This step needs the EHR on screen. Go to the EHR's desktop, then press Try again (you can leave right "
         "after).";
}

bool isChromium(Context& ctx, Pid pid) {
  auto id = bundleId(ctx.workspace(), pid);
  return id && std::find(CHROMIUM.begin(), CHROMIUM.end(), *id) != CHROMIUM.end();
}

bool enableWebAccessibility(Context& ctx, Pid pid) {
  if (ctx.webEnabled.contains(pid)) return false;
  // Marked before the attributes are set, so a later call returns false without setting them
  // again.
  ctx.webEnabled.insert(pid);
  const Element app = ctx.ax().createApplication(pid);
  // Results are not checked: the process counts as enabled either way.
  (void)ctx.ax().setAttributeValue(app, "AXManualAccessibility", Value(true));
  if (isChromium(ctx, pid)) (void)ctx.ax().setAttributeValue(app, "AXEnhancedUserInterface", Value(true));
  return true;
}

}  // namespace vanu
