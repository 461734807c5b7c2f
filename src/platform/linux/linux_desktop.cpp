// The desktop of this machine: an X11 display with an EWMH window manager.
// The window list, the frontmost application, activation and pictures of
// windows come from the display (EWMH, Composite), synthetic input from
// XTest, the listen-only tap from XInput 2.2, accessibility from the AT-SPI
// bus; speech is the device's recogniser, as on the empty desktop.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/desktop.h"
#include "platform/linux/atspi.h"
#include "platform/linux/input.h"
#include "platform/linux/tap.h"
#include "platform/window_record.h"
#include "platform/linux/x11.h"
#include "platform/queues.h"
#include "platform/stub/empty_desktop.h"

namespace vanu::platform {

namespace {

using x11::TopLevel;
using x11::WindowKind;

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

// Identifiers for the browsers whose pages are read through their web
// area, by the name of their executable (they set no application id).
const std::map<std::string, std::string> BROWSER_IDS = {
    {"chromium", "org.chromium.Chromium"},     {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},    {"brave", "com.brave.Browser"},
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},    {"opera", "com.operasoftware.Opera"},
    {"msedge", "com.microsoft.edgemac"},
};

class LinuxDesktop final : public Desktop, WindowServer, Workspace, ScreenCapture {
 public:
  explicit LinuxDesktop(std::unique_ptr<x11::Display> display)
      : display_(std::move(display)),
        empty_(newEmptyDesktop()),
        accessibility_(atspi::open(*display_)),
        input_(x11::Input::open()) {}

  // Without an accessibility bus, accessibility is not permitted.
  Accessibility& accessibility() override { return accessibility_ ? *accessibility_ : empty_->accessibility(); }
  WindowServer& windowServer() override { return *this; }
  Workspace& workspace() override { return *this; }
  ScreenCapture& screenCapture() override { return *this; }
  Speech& speech() override { return empty_->speech(); }

  // --- WindowServer ---------------------------------------------------------
  std::optional<std::vector<WindowDescription>> copyWindowInfo(std::uint32_t options,
                                                               WindowNumber relativeTo) override {
    std::vector<WindowDescription> list;
    for (const TopLevel& t : display_->windows()) {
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
  // Pictures of windows need the Composite extension; nobody is asked.
  bool preflightScreenCaptureAccess() override { return display_->hasComposite(); }
  bool requestScreenCaptureAccess() override { return display_->hasComposite(); }
  // Watching input needs XInput 2.2, and telling the helper's own presses
  // from the person's needs its ledger of posted input.
  bool preflightListenEventAccess() override { return display_->hasXInput22() && input_; }
  std::optional<EventSource> createEventSource(int stateId) override { return EventSource{stateId}; }
  // Without XTest no event can be posted, so none is made: the callers
  // then say so instead of claiming the input went out.
  std::optional<Event> createMouseEvent(const EventSource*, EventType type, Point location) override {
    if (!input_) return std::nullopt;
    Event event;
    event.type = type;
    event.location = location;
    return event;
  }
  std::optional<Event> createKeyboardEvent(const EventSource*, std::uint16_t keyCode, bool down) override {
    if (!input_) return std::nullopt;
    Event event;
    event.type = down ? EventType::keyDown : EventType::keyUp;
    event.keyCode = keyCode;
    return event;
  }
  std::optional<Event> createScrollWheelEvent(const EventSource*, ScrollUnit unit, std::int32_t wheel) override {
    if (!input_) return std::nullopt;
    Event event;
    event.type = EventType::scrollWheel;
    event.scrollUnit = unit;
    event.scrollDelta = wheel;
    event.location = input_->pointer().value_or(Point{});
    return event;
  }
  // Posted through XTest, as if from the keyboard and the pointer.
  void post(TapLocation, const Event& event) override {
    if (!input_) return;
    const std::int64_t userData = event.field(kCGEventSourceUserData);
    switch (event.type) {
      case EventType::mouseMoved:
        input_->move(event.location);
        break;
      case EventType::leftMouseDown:
      case EventType::leftMouseUp:
      case EventType::rightMouseDown:
      case EventType::rightMouseUp:
      case EventType::otherMouseDown: {
        const bool down = event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
                          event.type == EventType::otherMouseDown;
        const int button = event.type == EventType::otherMouseDown ? 2
                           : event.type == EventType::rightMouseDown || event.type == EventType::rightMouseUp ? 3
                                                                                                              : 1;
        input_->move(event.location);
        input_->button(button, down, userData);
        break;
      }
      case EventType::keyDown:
        if (!event.unicode.empty())
          input_->type(event.unicode, userData);
        else
          input_->key(event.keyCode, true, event.flags, userData);
        break;
      case EventType::keyUp:
        // Text was typed whole with its key-down.
        if (event.unicode.empty()) input_->key(event.keyCode, false, event.flags, userData);
        break;
      case EventType::scrollWheel: {
        // One wheel click is a line; pixels go about forty to the click.
        const std::int32_t clicks = event.scrollUnit == ScrollUnit::line
                                        ? event.scrollDelta
                                        : (event.scrollDelta + (event.scrollDelta >= 0 ? 39 : -39)) / 40;
        for (std::int32_t i = 0; i < std::min(std::abs(clicks), 100); ++i) {
          input_->button(clicks > 0 ? 4 : 5, true, userData);
          input_->button(clicks > 0 ? 4 : 5, false, userData);
        }
        break;
      }
      default:
        break;
    }
  }
  // Key events sent to the process's front window. GTK passes over events
  // that were sent rather than typed, which the callers' read-back notices.
  void postToPid(Pid pid, const Event& event) override {
    if (!input_ || (event.type != EventType::keyDown && event.type != EventType::keyUp)) return;
    for (const TopLevel& t : display_->windows())
      if (t.pid == pid && (t.kind == WindowKind::normal || t.kind == WindowKind::dialog)) {
        input_->send(t.id, event.keyCode, event.unicode, event.type == EventType::keyDown);
        return;
      }
  }
  std::optional<Point> cursorLocation() override { return input_ ? input_->pointer() : std::nullopt; }
  void warpCursor(Point location) override {
    if (input_) input_->warp(location);
  }
  // X11 has no decoupling of the mouse from the pointer; warps do not move
  // it afterwards either.
  void associateMouseAndCursor(bool) override {}
  std::unique_ptr<EventTap> createEventTap(std::uint64_t mask, EventTap::Callback callback) override {
    if (!preflightListenEventAccess()) return nullptr;
    return x11::openTap(mask, std::move(callback), *input_);
  }

  // --- ScreenCapture --------------------------------------------------------
  // Every managed window, on screen or not, at scale 1 (X11 has no points).
  void getShareableContent(bool, bool, ContentCompletion completion) override {
    captures_.async([this, completion = std::move(completion)] {
      std::vector<ShareableWindow> windows;
      for (const TopLevel& t : display_->windows()) windows.push_back(ShareableWindow{t.id, t.frame, 1.0F});
      completion(std::move(windows), std::nullopt);
    });
  }
  void captureImage(const ShareableWindow& window, int width, int height, bool, ImageCompletion completion) override {
    // X11 captures never include the pointer, so the flag needs nothing.
    captures_.async([this, id = window.windowID, width, height, completion = std::move(completion)] {
      std::string error;
      auto pixels = display_->capture(id, width, height, error);
      if (!pixels) return completion(std::nullopt, CaptureError{error});
      completion(Image{width, height, std::move(*pixels)}, std::nullopt);
    });
  }

  // --- Workspace ------------------------------------------------------------
  std::optional<RunningApplication> frontmostApplication() override {
    const auto active = display_->activeWindow();
    if (!active) return std::nullopt;
    for (const TopLevel& t : display_->windows())
      if (t.id == *active && t.pid) return runningApplication(*t.pid);
    return std::nullopt;
  }
  std::optional<RunningApplication> runningApplication(Pid pid) override {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    if (pid <= 0 || !std::filesystem::exists(proc, ec)) return std::nullopt;
    RunningApplication app;
    app.pid = pid;
    app.bundleURL = readLink(proc + "/exe");
    // An application with a window of its own is a regular one; with only
    // panels or menus an accessory; with none, a background process.
    app.activationPolicy = ActivationPolicy::prohibited;
    for (const TopLevel& t : display_->windows()) {
      if (t.pid != pid) continue;
      if (!app.localizedName && !t.className.empty()) app.localizedName = t.className;
      if (!app.bundleIdentifier && t.applicationId) app.bundleIdentifier = t.applicationId;
      if (t.kind == WindowKind::normal || t.kind == WindowKind::dialog)
        app.activationPolicy = ActivationPolicy::regular;
      else if (app.activationPolicy == ActivationPolicy::prohibited)
        app.activationPolicy = ActivationPolicy::accessory;
    }
    if (!app.localizedName) {
      std::ifstream comm(proc + "/comm");
      std::string name;
      if (std::getline(comm, name) && !name.empty()) app.localizedName = name;
    }
    if (!app.bundleIdentifier && app.bundleURL) {
      const auto known = BROWSER_IDS.find(std::filesystem::path(*app.bundleURL).filename().string());
      if (known != BROWSER_IDS.end()) app.bundleIdentifier = known->second;
    }
    return app;
  }
  bool activate(Pid pid) override {
    // Its frontmost ordinary window.
    for (const TopLevel& t : display_->windows())
      if (t.pid == pid && (t.kind == WindowKind::normal || t.kind == WindowKind::dialog)) {
        display_->activate(t.id);
        return true;
      }
    return false;
  }
  void openApplication(const std::string& bundleURL, bool activates, bool addsToRecentItems,
                       std::function<void()> completion) override {
    empty_->workspace().openApplication(bundleURL, activates, addsToRecentItems, std::move(completion));
  }

 private:
  std::optional<std::string> ownerName(const TopLevel& t) {
    if (!t.className.empty()) return t.className;
    if (!t.pid) return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(*t.pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) return name;
    return std::nullopt;
  }

  const std::unique_ptr<x11::Display> display_;
  const std::unique_ptr<Desktop> empty_;
  const std::unique_ptr<Accessibility> accessibility_;
  const std::unique_ptr<x11::Input> input_;  // none without XTest
  SerialQueue captures_{"vanu.x11.capture"};  // last: stops before the display goes
};

}  // namespace

std::unique_ptr<Desktop> newSystemDesktop(Clock&) {
  auto display = x11::Display::open();
  if (!display) return newEmptyDesktop();
  return std::make_unique<LinuxDesktop>(std::move(display));
}

}  // namespace vanu::platform
