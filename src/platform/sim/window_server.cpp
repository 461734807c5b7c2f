// The window server on the simulated desktop: the window list, synthetic
// events (a click lands on the model, keys type into the focused field)
// and the person's event taps.
#include "platform/sim/services.h"
#include "platform/window_record.h"

namespace vanu::platform::sim {

namespace {

// Each override holds world_.mutex for its whole body, so the World methods called here, such as
// clickAt, typeInto and deliverToTaps, run with the lock held and must not take it again unless it
// is recursive.
class SimWindowServer final : public WindowServer {
 public:
  explicit SimWindowServer(World& world) : world_(world) {}

  std::optional<std::vector<WindowDescription>> copyWindowInfo(std::uint32_t options,
                                                               WindowNumber relativeTo) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "copyWindowInfo " + std::to_string(options) + " " + std::to_string(relativeTo); });
    // A failed listing is none, which callers can tell from an empty list, the result when the
    // filters below leave no window.
    if (world_.model.windowListFails) return std::nullopt;
    std::vector<WindowDescription> list;
    for (const Window& w : world_.model.windows) {
      if (w.closed) continue;
      // The options combine, and a window must pass each one that is set. Asking for a single
      // window together with on-screen-only gives an empty list when that window is off screen.
      if ((options & kCGWindowListOptionIncludingWindow) && w.number != relativeTo) continue;
      if ((options & kCGWindowListOptionOnScreenOnly) && !w.onScreen) continue;
      if ((options & kCGWindowListExcludeDesktopElements) && w.desktopElement) continue;
      list.push_back(describeWindow(w));
    }
    return list;
  }
  bool preflightScreenCaptureAccess() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("CGPreflightScreenCaptureAccess"); });
    return world_.model.consents.screenRecording;
  }
  bool requestScreenCaptureAccess() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("CGRequestScreenCaptureAccess"); });
    Consents& consents = world_.model.consents;
    // Consent only goes from false to true here. If the scenario's prompt answer is no, the state
    // stays false and a repeated request gives the same result. The preflight call above reads the
    // state without prompting.
    if (!consents.screenRecording && consents.screenRecordingOnPrompt) consents.screenRecording = true;
    return consents.screenRecording;
  }
  bool preflightListenEventAccess() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("CGPreflightListenEventAccess"); });
    return world_.model.consents.inputMonitoring;
  }
  // The scenario's eventsFail flag makes this, the three event constructors below and
  // cursorLocation return none.
  std::optional<EventSource> createEventSource(int stateId) override {
    std::lock_guard lock(world_.mutex);
    if (world_.model.eventsFail) return std::nullopt;
    return EventSource{stateId};
  }
  // Creating an event changes nothing in the model; the cursor moves and clicks land only once it
  // is posted.
  std::optional<Event> createMouseEvent(const EventSource*, EventType type, Point location) override {
    std::lock_guard lock(world_.mutex);
    if (world_.model.eventsFail) return std::nullopt;
    Event e;
    e.type = type;
    e.location = location;
    return e;
  }
  std::optional<Event> createKeyboardEvent(const EventSource*, std::uint16_t keyCode, bool keyDown) override {
    std::lock_guard lock(world_.mutex);
    if (world_.model.eventsFail) return std::nullopt;
    Event e;
    e.type = keyDown ? EventType::keyDown : EventType::keyUp;
    e.keyCode = keyCode;
    // A key event carries the cursor position at its creation, not at its posting.
    e.location = Point{world_.model.cursorX, world_.model.cursorY};
    return e;
  }
  std::optional<Event> createScrollWheelEvent(const EventSource*, ScrollUnit unit, std::int32_t wheel1) override {
    std::lock_guard lock(world_.mutex);
    if (world_.model.eventsFail) return std::nullopt;
    Event e;
    e.type = EventType::scrollWheel;
    e.scrollUnit = unit;
    e.scrollDelta = wheel1;
    return e;
  }
  // The event is recorded first, then applied to the model, and handed to the taps last, so the
  // model already reflects it when the taps are served. The tap location makes no difference.
  void post(TapLocation, const Event& event) override {
    std::lock_guard lock(world_.mutex);
    Model& model = world_.model;
    if (world_.logging) world_.posted.push_back(PostedEvent{event, std::nullopt});
    if (event.type == EventType::mouseMoved || event.type == EventType::leftMouseDown ||
        event.type == EventType::leftMouseUp) {
      model.cursorX = event.location.x;
      model.cursorY = event.location.y;
    }
    if (event.type == EventType::leftMouseDown) world_.clickAt(event.location);
    // Keys from the hardware stream go to the frontmost application's focused field unless its
    // keys setting is "none". With no frontmost application or focused field nothing is typed, yet
    // the event is still recorded and delivered to the taps.
    if (event.type == EventType::keyDown && model.frontmost)
      if (Node* field = world_.focusedNode(*model.frontmost); field && field->keys != "none")
        world_.typeInto(*field, event);
    world_.deliverToTaps(event);
  }
  // Only key presses have an effect here: a mouse event sent to a process is recorded but neither
  // moves the cursor nor clicks, and the taps don't see it. The field's keys setting must be
  // exactly "any", a stricter test than in post. The result is true even when nothing was typed.
  bool postToPid(Pid pid, const Event& event) override {
    std::lock_guard lock(world_.mutex);
    if (world_.logging) world_.posted.push_back(PostedEvent{event, pid});
    if (event.type == EventType::keyDown)
      if (Node* field = world_.focusedNode(pid); field && field->keys == "any") world_.typeInto(*field, event);
    return true;
  }
  std::optional<Point> cursorLocation() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("cursorLocation"); });
    if (world_.model.eventsFail) return std::nullopt;
    return Point{world_.model.cursorX, world_.model.cursorY};
  }
  // Moves the cursor directly, so no posted event is recorded and no tap is told.
  void warpCursor(Point location) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] {
      return "warpCursor " + World::formatNumber(location.x) + " " + World::formatNumber(location.y);
    });
    world_.model.cursorX = location.x;
    world_.model.cursorY = location.y;
  }
  // Only the call log shows this request; the model keeps no such state.
  void associateMouseAndCursor(bool connected) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("associateMouseAndCursor ") + (connected ? "true" : "false"); });
  }
  // Without the input monitoring consent there is no tap, though the attempt is logged. The caller
  // owns the tap and World gets a raw pointer, which is good only as long as the caller keeps the
  // tap alive.
  std::unique_ptr<EventTap> createEventTap(std::uint64_t mask, EventTap::Callback callback) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("CGEventTapCreate"); });
    if (!world_.model.consents.inputMonitoring) return nullptr;
    auto tap = std::make_unique<SimTap>(world_, mask, std::move(callback));
    world_.addTap(tap.get());
    return tap;
  }

 private:
  // Reads the model, so the lock must be held. A window without an owner name of its own takes
  // that of the application with its pid.
  WindowDescription describeWindow(const Window& w) const {
    WindowRecord record;
    record.number = w.number;
    record.ownerPid = w.pid;
    record.layer = w.layer;
    record.alpha = w.alpha;
    record.bounds = Rect::make(w.x, w.y, w.width, w.height);
    record.onScreen = w.onScreen;
    record.name = w.name;
    record.ownerName = w.ownerName;
    if (!record.ownerName)
      for (const Application& a : world_.model.applications)
        if (a.pid == w.pid) record.ownerName = a.name;
    // The scenario may break the description on purpose.
    WindowDescription d = record.description();
    // Overrides go in before omissions, so a key named in both ends up absent.
    for (const auto& [key, value] : w.overrides.items()) d[key] = world_.valueOf(value);
    for (const std::string& key : w.omitted) d.erase(key);
    return d;
  }

  World& world_;
};

}  // namespace

std::unique_ptr<WindowServer> newWindowServer(World& world) { return std::make_unique<SimWindowServer>(world); }

}  // namespace vanu::platform::sim
