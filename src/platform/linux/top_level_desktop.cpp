#include "platform/linux/top_level_desktop.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/stub/empty_desktop.h"
#include "platform/window_record.h"

namespace vanu::platform {

namespace {

// Window layers as the window list reports them: ordinary windows on 0,
// everything that floats above or sits below them elsewhere.
int layerOf(WindowKind kind) {
  switch (kind) {
    case WindowKind::normal:
    case WindowKind::dialog:
      return 0;
    case WindowKind::utility:
      return 3;  // floating palettes
    case WindowKind::dock:
      return 20;
    case WindowKind::notification:
      return 23;
    case WindowKind::menu:
      return 101;
    case WindowKind::tooltip:
      return 500;
    case WindowKind::desktop:
      return INT_MIN + 25;
    case WindowKind::other:
      return 3;
  }
  return 0;
}

std::optional<std::string> readLink(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::string> commandName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

// Identifiers for the browsers whose pages are read through their web
// area, by the name of their executable (they set no application id).
const std::map<std::string, std::string> BROWSER_IDS = {
    {"chromium", "org.chromium.Chromium"},     {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},    {"brave", "com.brave.Browser"},
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},    {"opera", "com.operasoftware.Opera"},
    {"msedge", "com.microsoft.edgemac"},
};

bool ordinary(const TopLevel& t) { return t.kind == WindowKind::normal || t.kind == WindowKind::dialog; }

}  // namespace

std::optional<ButtonChange> buttonChangeOf(EventType type) {
  switch (type) {
    case EventType::leftMouseDown:
      return ButtonChange{1, true};
    case EventType::leftMouseUp:
      return ButtonChange{1, false};
    case EventType::rightMouseDown:
      return ButtonChange{3, true};
    case EventType::rightMouseUp:
      return ButtonChange{3, false};
    case EventType::otherMouseDown:
      return ButtonChange{2, true};
    default:
      return std::nullopt;
  }
}

std::int32_t wheelClicksOf(const Event& event) {
  const std::int32_t clicks = event.scrollUnit == ScrollUnit::line
                                  ? event.scrollDelta
                                  : (event.scrollDelta + (event.scrollDelta >= 0 ? 39 : -39)) / 40;
  return std::clamp(clicks, -100, 100);
}

TopLevelDesktop::TopLevelDesktop(std::unique_ptr<TopLevels> windows, const ReaderFactory& reader)
    : windows_(std::move(windows)), empty_(newEmptyDesktop()), accessibility_(reader ? reader(*windows_) : nullptr) {}

TopLevelDesktop::~TopLevelDesktop() = default;

std::optional<std::vector<WindowDescription>> TopLevelDesktop::copyWindowInfo(std::uint32_t options,
                                                                               WindowNumber relativeTo) {
  std::vector<WindowDescription> list;
  for (const TopLevel& t : windows_->windows()) {
    if ((options & kCGWindowListOptionIncludingWindow) && t.id != relativeTo) continue;
    if ((options & kCGWindowListOptionOnScreenOnly) && !t.onScreen) continue;
    if ((options & kCGWindowListExcludeDesktopElements) && t.kind == WindowKind::desktop) continue;
    WindowRecord record;
    record.number = t.id;
    if (t.pid) record.ownerPid = *t.pid;
    record.ownerName = ownerName(t);
    record.name = t.name;
    record.layer = layerOf(t.kind);
    record.alpha = t.opacity.value_or(1.0);
    record.onScreen = t.onScreen;
    record.bounds = t.frame;
    list.push_back(record.description());
  }
  return list;
}

std::optional<Event> TopLevelDesktop::createMouseEvent(const EventSource*, EventType type, Point location) {
  if (!postsInput()) return std::nullopt;
  Event event;
  event.type = type;
  event.location = location;
  return event;
}

std::optional<Event> TopLevelDesktop::createKeyboardEvent(const EventSource*, std::uint16_t keyCode, bool down) {
  if (!postsInput()) return std::nullopt;
  Event event;
  event.type = down ? EventType::keyDown : EventType::keyUp;
  event.keyCode = keyCode;
  return event;
}

std::optional<Event> TopLevelDesktop::createScrollWheelEvent(const EventSource*, ScrollUnit unit, std::int32_t wheel) {
  if (!postsInput()) return std::nullopt;
  Event event;
  event.type = EventType::scrollWheel;
  event.scrollUnit = unit;
  event.scrollDelta = wheel;
  event.location = cursorLocation().value_or(Point{});
  return event;
}

void TopLevelDesktop::getShareableContent(bool, bool, ContentCompletion completion) {
  captures_.async([this, completion = std::move(completion)] {
    std::vector<ShareableWindow> windows;
    for (const TopLevel& t : windows_->windows()) windows.push_back(ShareableWindow{t.id, t.frame, static_cast<float>(t.pixelScale)});
    completion(std::move(windows), std::nullopt);
  });
}

std::optional<RunningApplication> TopLevelDesktop::frontmostApplication() {
  const auto active = windows_->activeWindow();
  if (!active) return std::nullopt;
  for (const TopLevel& t : windows_->windows())
    if (t.id == *active && t.pid) return runningApplication(*t.pid);
  return std::nullopt;
}

std::optional<RunningApplication> TopLevelDesktop::runningApplication(Pid pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (pid <= 0 || !std::filesystem::exists(proc, ec)) return std::nullopt;
  RunningApplication app;
  app.pid = pid;
  app.bundleURL = readLink(proc + "/exe");
  // An application with a window of its own is a regular one; with only
  // panels or menus an accessory; with none, a background process.
  app.activationPolicy = ActivationPolicy::prohibited;
  for (const TopLevel& t : windows_->windows()) {
    if (t.pid != pid) continue;
    if (!app.localizedName && !t.className.empty()) app.localizedName = t.className;
    if (!app.bundleIdentifier && t.applicationId) app.bundleIdentifier = t.applicationId;
    if (ordinary(t))
      app.activationPolicy = ActivationPolicy::regular;
    else if (app.activationPolicy == ActivationPolicy::prohibited)
      app.activationPolicy = ActivationPolicy::accessory;
  }
  if (!app.localizedName) app.localizedName = commandName(pid);
  if (!app.bundleIdentifier && app.bundleURL) {
    const auto known = BROWSER_IDS.find(std::filesystem::path(*app.bundleURL).filename().string());
    if (known != BROWSER_IDS.end()) app.bundleIdentifier = known->second;
  }
  return app;
}

bool TopLevelDesktop::activate(Pid pid) {
  // Its frontmost ordinary window.
  for (const TopLevel& t : windows_->windows())
    if (t.pid == pid && ordinary(t)) {
      windows_->activate(t.id);
      return true;
    }
  return false;
}

void TopLevelDesktop::openApplication(const std::string& bundleURL, bool activates, bool addsToRecentItems,
                                      std::function<void()> completion) {
  empty_->workspace().openApplication(bundleURL, activates, addsToRecentItems, std::move(completion));
}

std::optional<std::string> TopLevelDesktop::ownerName(const TopLevel& t) {
  if (!t.className.empty()) return t.className;
  if (!t.pid) return std::nullopt;
  return commandName(*t.pid);
}

}  // namespace vanu::platform
