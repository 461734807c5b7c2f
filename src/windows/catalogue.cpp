#include "windows/catalogue.h"

#include <map>

#include "ax/readers.h"
#include "ax/text.h"
#include "core/context.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

namespace {

// Window sizes below these are not windows a person works in.
constexpr double MIN_WIDTH = 160;
constexpr double MIN_HEIGHT = 120;
constexpr double MIN_ALPHA = 0.05;

}  // namespace

std::optional<WindowRecord> cgWindow(Context& ctx, WindowNumber windowId) {
  auto list = ctx.windowServer().copyWindowInfo(kCGWindowListOptionIncludingWindow, windowId);
  if (!list) return std::nullopt;
  for (const WindowDescription& d : *list)
    if (WindowRecord r = WindowRecord::from(d); r.number == static_cast<std::int64_t>(windowId)) return r;
  return std::nullopt;
}

std::optional<WindowRecord> windowAt(Context& ctx, Point point) {
  auto list = ctx.windowServer().copyWindowInfo(kCGWindowListOptionOnScreenOnly, 0);
  if (!list) return std::nullopt;
  for (const WindowDescription& d : *list)
    if (WindowRecord r = WindowRecord::from(d); r.onScreen && contains(r.frame(), point)) return r;
  return std::nullopt;
}

bool onCurrentDesktop(Context& ctx, WindowNumber windowId) {
  auto window = cgWindow(ctx, windowId);
  return window && window->onScreen;
}

std::vector<Element> axWindows(Context& ctx, Pid pid) {
  auto windows = attr(ctx.ax(), ctx.ax().createApplication(pid), "AXWindows");
  if (!windows) return {};
  return windows->elements().value_or(std::vector<Element>{});
}

json listWindows(Context& ctx) {
  json records = json::array();
  auto list = ctx.windowServer().copyWindowInfo(kCGWindowListExcludeDesktopElements, 0);
  if (!list) return records;
  const bool trusted = ctx.ax().isProcessTrusted();
  // Accessibility titles by process, then window number; filled once per
  // process for this call only.
  std::map<Pid, std::map<WindowNumber, std::string>> titles;

  for (const WindowDescription& d : *list) {
    const WindowRecord w = WindowRecord::from(d);
    if (w.layer != 0 || !w.ownerPid || !w.number) continue;
    const Pid owner = static_cast<Pid>(*w.ownerPid);
    const WindowNumber number = static_cast<WindowNumber>(*w.number);
    if (owner == ctx.vanuPid || owner == ctx.myPid) continue;
    if (w.alpha && *w.alpha < MIN_ALPHA) continue;
    const Rect bounds = w.frame();
    if (bounds.size.width < MIN_WIDTH || bounds.size.height < MIN_HEIGHT) continue;
    const auto app = ctx.workspace().runningApplication(owner);
    if (app && app->activationPolicy != ActivationPolicy::regular) continue;

    std::string title = w.name.value_or("");
    if (title.empty() && trusted) {
      auto cached = titles.find(owner);
      if (cached == titles.end()) {
        std::map<WindowNumber, std::string> byNumber;
        for (const Element& window : axWindows(ctx, owner)) {
          auto windowNumber = ctx.ax().getWindow(window);
          if (!windowNumber) continue;
          byNumber[*windowNumber] = str(ctx.ax(), window, "AXTitle").value_or("");
        }
        cached = titles.emplace(owner, std::move(byNumber)).first;
      }
      if (auto it = cached->second.find(number); it != cached->second.end()) title = it->second;
    }

    const bool onScreen = w.onScreen;
    if (!onScreen && title.empty()) continue;

    std::string appName;
    if (w.ownerName)
      appName = *w.ownerName;
    else if (app && app->localizedName)
      appName = *app->localizedName;
    records.push_back(json{{"windowId", number},
                           {"pid", owner},
                           {"onScreen", onScreen},
                           {"bundleId", app && app->bundleIdentifier ? *app->bundleIdentifier : ""},
                           {"app", appName},
                           {"title", prefixCharacters(title, MAX_TITLE_LENGTH)},
                           {"bounds", rectJSON(bounds)}});
  }
  return records;
}

}  // namespace vanu
