// The stand-in for a system desktop: no windows, no applications, no
// consents. Every call answers as the real services do when nothing is there
// or nothing is allowed.
#include "platform/stub/empty_desktop.h"
#include "platform/sphinx/sphinx_speech.h"

namespace vanu::platform {

namespace {

// One object plays the desktop and four of its services. Those four bases are inherited privately,
// as a class does by default, so outside code reaches them through the accessors below and can't
// convert the desktop to them itself. It holds no fields: an answer never depends on an earlier
// call.
class EmptyDesktop final : public Desktop,
                           Accessibility,
                           WindowServer,
                           Workspace,
                           ScreenCapture {
 public:
  // Converting to a private base is allowed here because this is a member. The reference is to the
  // desktop itself, so it must not outlive it.
  Accessibility& accessibility() override { return *this; }
  WindowServer& windowServer() override { return *this; }
  Workspace& workspace() override { return *this; }
  ScreenCapture& screenCapture() override { return *this; }
  // Speech needs no desktop: the device's recogniser serves.
  Speech& speech() override { return sphinx::deviceSpeech(); }

  // Accessibility
  bool isProcessTrusted() override { return false; }
  bool isProcessTrustedWithPrompt() override { return false; }
  // An empty element tests false and equals every other empty one, so the results for two
  // different pids compare equal.
  Element createApplication(Pid) override { return {}; }
  Element createSystemWide() override { return {}; }
  AXError setMessagingTimeout(const Element&, double) override { return AXError::apiDisabled; }
  Copied copyAttributeValue(const Element&, std::string_view) override { return {AXError::apiDisabled, {}}; }
  // None fails the fetch as a whole; a list would mean it worked, with unreadable items marked one
  // by one.
  std::optional<Value::List> copyMultipleAttributeValues(const Element&, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> copyActionNames(const Element&) override { return std::nullopt; }
  AXError performAction(const Element&, std::string_view) override { return AXError::apiDisabled; }
  AXError setAttributeValue(const Element&, std::string_view, const Value&) override { return AXError::apiDisabled; }
  std::optional<Element> copyElementAtPosition(const Element&, double, double) override { return std::nullopt; }
  std::optional<Pid> getPid(const Element&) override { return std::nullopt; }
  std::optional<WindowNumber> getWindow(const Element&) override { return std::nullopt; }
  std::optional<Element> createWithRemoteToken(const RemoteToken&) override { return std::nullopt; }

  // WindowServer
  std::optional<std::vector<WindowDescription>> copyWindowInfo(std::uint32_t, WindowNumber) override {
    // An empty list, not none: none would say that the server gave no list, while this says there
    // are no windows.
    return std::vector<WindowDescription>{};
  }
  bool preflightScreenCaptureAccess() override { return false; }
  bool requestScreenCaptureAccess() override { return false; }
  bool preflightListenEventAccess() override { return false; }
  std::optional<EventSource> createEventSource(int) override { return std::nullopt; }
  std::optional<Event> createMouseEvent(const EventSource*, EventType, Point) override { return std::nullopt; }
  std::optional<Event> createKeyboardEvent(const EventSource*, std::uint16_t, bool) override { return std::nullopt; }
  std::optional<Event> createScrollWheelEvent(const EventSource*, ScrollUnit, std::int32_t) override {
    return std::nullopt;
  }
  void post(TapLocation, const Event&) override {}
  bool postToPid(Pid, const Event&) override { return false; }
  std::optional<Point> cursorLocation() override { return std::nullopt; }
  void warpCursor(Point) override {}
  void associateMouseAndCursor(bool) override {}
  // Null agrees with preflightListenEventAccess, which reports no grant.
  std::unique_ptr<EventTap> createEventTap(std::uint64_t, EventTap::Callback) override { return nullptr; }

  // Workspace
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::optional<RunningApplication> runningApplication(Pid) override { return std::nullopt; }
  bool activate(Pid) override { return false; }
  // Nothing is opened, yet the completion runs, so a caller waiting for it goes on. It runs on the
  // calling thread before this returns: the caller must not hold a lock the completion takes, and
  // an empty function would throw.
  void openApplication(const std::string&, bool, bool, std::function<void()> completion) override { completion(); }

  // ScreenCapture
  void getShareableContent(bool, bool, ContentCompletion completion) override {
    // Also answered before the call returns, once, with an error in place of content.
    completion(std::nullopt, CaptureError{"The screen-capture service is not available."});
  }
  void captureImage(const ShareableWindow&, int, int, bool, ImageCompletion completion) override {
    completion(std::nullopt, CaptureError{"The screen-capture service is not available."});
  }
};

}  // namespace

std::unique_ptr<Desktop> newEmptyDesktop() { return std::make_unique<EmptyDesktop>(); }

}  // namespace vanu::platform
