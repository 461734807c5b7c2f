#include "windows/catalogue.h"

#include <map>

#include "ax/readers.h"
#include "core/context.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

namespace {

const Value* lookup(const WindowDescription& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

// Window sizes below these are not windows a person works in.
constexpr double MIN_WIDTH = 160;
constexpr double MIN_HEIGHT = 120;
constexpr double MIN_ALPHA = 0.05;

}  // namespace

std::optional<std::int64_t> descriptionInteger(const WindowDescription& d, const char* key) {
  const Value* v = lookup(d, key);
  return v ? v->integer() : std::nullopt;
}

std::optional<double> descriptionNumber(const WindowDescription& d, const char* key) {
  const Value* v = lookup(d, key);
  return v ? v->number() : std::nullopt;
}

std::optional<bool> descriptionBoolean(const WindowDescription& d, const char* key) {
  const Value* v = lookup(d, key);
  if (!v || !v->is<bool>()) return std::nullopt;
  return *v->get<bool>();
}

std::optional<std::string> descriptionString(const WindowDescription& d, const char* key) {
  const Value* v = lookup(d, key);
  return v ? v->text() : std::nullopt;
}

std::optional<WindowDescription> cgWindow(Context& ctx, WindowNumber windowId) {
  auto list = ctx.windowServer().copyWindowInfo(kCGWindowListOptionIncludingWindow, windowId);
  if (!list) return std::nullopt;
  for (WindowDescription& d : *list)
    if (descriptionInteger(d, kCGWindowNumber) == static_cast<std::int64_t>(windowId)) return std::move(d);
  return std::nullopt;
}

Rect boundsOf(const WindowDescription& description) {
  const Value* bounds = lookup(description, kCGWindowBounds);
  const Value::Dictionary* dict = bounds ? bounds->get<Value::Dictionary>() : nullptr;
  if (!dict) return Rect{};
  auto number = [dict](const char* key) -> std::optional<double> {
    auto it = dict->find(key);
    return it == dict->end() ? std::nullopt : it->second.number();
  };
  auto x = number("X"), y = number("Y"), width = number("Width"), height = number("Height");
  if (!x || !y || !width || !height) return Rect{};
  return Rect::make(*x, *y, *width, *height);
}

bool onCurrentDesktop(Context& ctx, WindowNumber windowId) {
  auto window = cgWindow(ctx, windowId);
  return window && descriptionBoolean(*window, kCGWindowIsOnscreen).value_or(false);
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
    if (descriptionInteger(d, kCGWindowLayer) != 0) continue;
    const auto ownerValue = descriptionInteger(d, kCGWindowOwnerPID);
    if (!ownerValue) continue;
    const auto numberValue = descriptionInteger(d, kCGWindowNumber);
    if (!numberValue) continue;
    const Pid owner = static_cast<Pid>(*ownerValue);
    const WindowNumber number = static_cast<WindowNumber>(*numberValue);
    if (owner == ctx.vanuPid || owner == ctx.myPid) continue;
    if (auto alpha = descriptionNumber(d, kCGWindowAlpha); alpha && *alpha < MIN_ALPHA) continue;
    const Rect bounds = boundsOf(d);
    if (bounds.size.width < MIN_WIDTH || bounds.size.height < MIN_HEIGHT) continue;
    const auto app = ctx.workspace().runningApplication(owner);
    if (app && app->activationPolicy != ActivationPolicy::regular) continue;

    std::string title = descriptionString(d, kCGWindowName).value_or("");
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

    const bool onScreen = descriptionBoolean(d, kCGWindowIsOnscreen).value_or(false);
    if (!onScreen && title.empty()) continue;

    std::string appName;
    if (auto owned = descriptionString(d, kCGWindowOwnerName))
      appName = *owned;
    else if (app && app->localizedName)
      appName = *app->localizedName;
    records.push_back(json{{"windowId", number},
                           {"pid", owner},
                           {"onScreen", onScreen},
                           {"bundleId", app && app->bundleIdentifier ? *app->bundleIdentifier : ""},
                           {"app", appName},
                           {"title", title},
                           {"bounds", rectJSON(bounds)}});
  }
  return records;
}

}  // namespace vanu
