// The window server and event services: the window list with its
// descriptions, synthetic events posted to the hardware stream or to one
// process, the pointer, the listen-only event tap and the Screen Recording
// and Input Monitoring checks. Event types, fields and flags carry the
// values of macOS's Quartz event services; a backend on another system
// translates them at its own edge. Calls may be made from any thread unless noted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/value.h"

namespace vanu::platform {

class RunLoop;

// Keys of a window description.
inline constexpr const char* kCGWindowNumber = "kCGWindowNumber";
inline constexpr const char* kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr const char* kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowName = "kCGWindowName";
inline constexpr const char* kCGWindowLayer = "kCGWindowLayer";
inline constexpr const char* kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr const char* kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
inline constexpr const char* kCGWindowBounds = "kCGWindowBounds";

// One window as the window server describes it. Any key may be missing or
// hold a value of an unexpected kind; the bounds are a dictionary with the
// keys "X", "Y", "Width" and "Height".
using WindowDescription = std::map<std::string, Value>;

// Window list options.
enum WindowListOption : std::uint32_t {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1,
  kCGWindowListOptionOnScreenAboveWindow = 2,
  kCGWindowListOptionOnScreenBelowWindow = 4,
  kCGWindowListOptionIncludingWindow = 8,
  kCGWindowListExcludeDesktopElements = 16,
};

enum class EventType : std::uint32_t {
  null = 0,
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  keyDown = 10,
  keyUp = 11,
  scrollWheel = 22,
  otherMouseDown = 25,
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

// Integer fields of an event.
enum EventField : int {
  kCGMouseEventClickState = 1,
  kCGKeyboardEventKeycode = 9,
  kCGEventSourceUnixProcessID = 41,
  kCGEventSourceUserData = 42,
};

inline constexpr std::uint64_t kCGEventFlagMaskShift = 0x20000;
inline constexpr std::uint64_t kCGEventFlagMaskControl = 0x40000;
inline constexpr std::uint64_t kCGEventFlagMaskCommand = 0x100000;

enum class ScrollUnit { pixel = 0, line = 1 };
enum class TapLocation { hid = 0, session = 1 };

// An event source; events made from one carry its state.
struct EventSource {
  int stateId = 1;
};

// A synthetic or observed input event, as a plain value.
struct Event {
  EventType type = EventType::null;
  Point location;
  std::uint16_t keyCode = 0;
  std::u16string unicode;  // the text a keyboard event types, in UTF-16 units
  std::uint64_t flags = 0;
  std::int32_t scrollDelta = 0;  // wheel 1, for scroll-wheel events
  ScrollUnit scrollUnit = ScrollUnit::pixel;
  std::map<int, std::int64_t> fields;

  std::int64_t field(int f) const {
    auto it = fields.find(f);
    return it == fields.end() ? 0 : it->second;
  }
};

// The listen-only tap. Its callback runs on the run loop it is attached to;
// the event it receives is valid for the call only.
class EventTap {
 public:
  using Callback = std::function<void(EventType, const Event&)>;

  EventTap() = default;
  EventTap(const EventTap&) = delete;
  EventTap& operator=(const EventTap&) = delete;
  virtual ~EventTap() = default;

  // Starts delivering to the run loop. Called once, on the run loop's thread.
  virtual void attach(RunLoop& runLoop) = 0;
  virtual void enable(bool on) = 0;
};

class WindowServer {
 public:
  WindowServer() = default;
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;
  virtual ~WindowServer() = default;

  // Window descriptions, front to back; none when the server gives no list.
  virtual std::optional<std::vector<WindowDescription>> copyWindowInfo(std::uint32_t options,
                                                                       WindowNumber relativeToWindow) = 0;

  virtual bool preflightScreenCaptureAccess() = 0;
  // May ask the person; returns whether access is granted now.
  virtual bool requestScreenCaptureAccess() = 0;
  virtual bool preflightListenEventAccess() = 0;

  // Each create call gives none when the event cannot be made.
  virtual std::optional<EventSource> createEventSource(int stateId) = 0;
  virtual std::optional<Event> createMouseEvent(const EventSource* source, EventType type, Point location) = 0;
  virtual std::optional<Event> createKeyboardEvent(const EventSource* source, std::uint16_t keyCode,
                                                   bool keyDown) = 0;
  virtual std::optional<Event> createScrollWheelEvent(const EventSource* source, ScrollUnit unit,
                                                      std::int32_t wheel1) = 0;
  // Posts as hardware input: it reaches the focused or pointed-at window.
  virtual void post(TapLocation location, const Event& event) = 0;
  // Posts to one process, whether or not it is in front; false where the
  // system takes no input meant for one process (Wayland), or it has no
  // window to take it.
  virtual bool postToPid(Pid pid, const Event& event) = 0;

  // The pointer position; none when it cannot be read.
  virtual std::optional<Point> cursorLocation() = 0;
  // Moves the pointer without posting a mouse event.
  virtual void warpCursor(Point location) = 0;
  virtual void associateMouseAndCursor(bool connected) = 0;

  // A listen-only tap for the event types in `mask` (bit n for type n).
  // None when Input Monitoring is not granted.
  virtual std::unique_ptr<EventTap> createEventTap(std::uint64_t mask, EventTap::Callback callback) = 0;

  // How long ago the person last used the keyboard or pointer, where the
  // system tells it without a tap (none where it does not, or where the
  // last input was the helper's own).
  virtual std::optional<std::chrono::milliseconds> personIdle() { return std::nullopt; }
};

}  // namespace vanu::platform
