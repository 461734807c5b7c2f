// What a desktop of top-level windows answers the same way whatever the
// window system: the window list, the running applications and their
// activation, the accessibility backend over those windows and the list
// of windows that can be captured. The window system's own part (input,
// the tap, pictures) is left to the backend built on it.
#pragma once

#include <functional>
#include <memory>

#include "platform/desktop.h"
#include "platform/linux/top_levels.h"
#include "platform/queues.h"

namespace vanu::platform {

// A pointer button event as a button number (1 left, 2 middle, 3 right)
// and whether it goes down; none for other events.
struct ButtonChange {
  int button;
  bool down;
};
std::optional<ButtonChange> buttonChangeOf(EventType type);
// A scroll event's wheel clicks, positive upwards: a line is a click,
// pixels go about forty to the click; at most 100 either way.
std::int32_t wheelClicksOf(const Event& event);

// Builds the accessibility reader over a window system's windows; none
// when no accessibility bus answers. Handed in by whoever chooses the
// desktop, so that the desktops and what they share stand apart from the
// reader.
using ReaderFactory = std::function<std::unique_ptr<Accessibility>(TopLevels& windows)>;

class TopLevelDesktop : public Desktop, protected WindowServer, protected Workspace, protected ScreenCapture {
 public:
  TopLevelDesktop(std::unique_ptr<TopLevels> windows, const ReaderFactory& reader);
  ~TopLevelDesktop() override;

  // Without an accessibility bus, accessibility is not permitted.
  Accessibility& accessibility() override { return accessibility_ ? *accessibility_ : empty_->accessibility(); }
  WindowServer& windowServer() override { return *this; }
  Workspace& workspace() override { return *this; }
  ScreenCapture& screenCapture() override { return *this; }
  Speech& speech() override { return empty_->speech(); }

 protected:
  std::optional<std::vector<WindowDescription>> copyWindowInfo(std::uint32_t options, WindowNumber relativeTo) override;
  std::optional<EventSource> createEventSource(int stateId) override { return EventSource{stateId}; }
  // Without a way to post input no event is made, so the callers say so
  // instead of claiming the input went out.
  virtual bool postsInput() const = 0;
  std::optional<Event> createMouseEvent(const EventSource*, EventType type, Point location) override;
  std::optional<Event> createKeyboardEvent(const EventSource*, std::uint16_t keyCode, bool down) override;
  std::optional<Event> createScrollWheelEvent(const EventSource*, ScrollUnit unit, std::int32_t wheel) override;
  // Every managed window, on screen or not, at scale 1 (neither window
  // system here has points apart from pixels).
  void getShareableContent(bool, bool, ContentCompletion completion) override;

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(Pid pid) override;
  bool activate(Pid pid) override;
  void openApplication(const std::string& bundleURL, bool activates, bool addsToRecentItems,
                       std::function<void()> completion) override;

  // First made, last gone: everything below reads it.
  const std::unique_ptr<TopLevels> windows_;
  const std::unique_ptr<Desktop> empty_;
  const std::unique_ptr<Accessibility> accessibility_;
  // Completions run here, off the caller's thread, and the backends'
  // captures too; it stops before the windows go.
  SerialQueue captures_{"vanu.desktop.capture"};

 private:
  std::optional<std::string> ownerName(const TopLevel& t);
};

}  // namespace vanu::platform
