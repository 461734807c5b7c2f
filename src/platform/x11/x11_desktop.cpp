#include "platform/x11/x11_desktop.h"

#include <cstdlib>

#include "platform/linux/top_level_desktop.h"
#include "platform/x11/input.h"
#include "platform/x11/tap.h"
#include "platform/x11/x11.h"

namespace vanu::platform::x11 {

namespace {

class X11Desktop final : public TopLevelDesktop {
 public:
  X11Desktop(std::unique_ptr<Display> display, const ReaderFactory& reader)
      : TopLevelDesktop(std::move(display), reader),
        display_(static_cast<Display&>(*windows_)),
        input_(Input::open()) {}

 private:
  // --- WindowServer ---------------------------------------------------------
  // Pictures of windows need the Composite extension; nobody is asked.
  bool preflightScreenCaptureAccess() override { return display_.hasComposite(); }
  bool requestScreenCaptureAccess() override { return display_.hasComposite(); }
  // Watching input needs XInput 2.2, and telling the helper's own presses
  // from the person's needs its ledger of posted input.
  bool preflightListenEventAccess() override { return display_.hasXInput22() && input_; }
  bool postsInput() const override { return input_ != nullptr; }
  // Posted through XTest, as if from the keyboard and the pointer.
  void post(TapLocation, const Event& event) override {
    if (!input_) return;
    const std::int64_t userData = event.field(kCGEventSourceUserData);
    if (const auto change = buttonChangeOf(event.type)) {
      input_->move(event.location);
      input_->button(change->button, change->down, userData);
      return;
    }
    switch (event.type) {
      case EventType::mouseMoved:
        input_->move(event.location);
        break;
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
        const std::int32_t clicks = wheelClicksOf(event);
        for (std::int32_t i = 0; i < std::abs(clicks); ++i) {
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
  bool postToPid(Pid pid, const Event& event) override {
    if (!input_ || (event.type != EventType::keyDown && event.type != EventType::keyUp)) return false;
    for (const TopLevel& t : display_.windows())
      if (t.pid == pid && (t.kind == WindowKind::normal || t.kind == WindowKind::dialog)) {
        input_->send(t.id, event.keyCode, event.unicode, event.type == EventType::keyDown);
        return true;
      }
    return false;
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
    return openTap(mask, std::move(callback), *input_);
  }

  // --- ScreenCapture --------------------------------------------------------
  void captureImage(const ShareableWindow& window, int width, int height, bool, ImageCompletion completion) override {
    // X11 captures never include the pointer, so the flag needs nothing.
    captures_.async([this, id = window.windowID, width, height, completion = std::move(completion)] {
      std::string error;
      auto pixels = display_.capture(id, width, height, error);
      if (!pixels) return completion(std::nullopt, CaptureError{error});
      completion(Image{width, height, std::move(*pixels)}, std::nullopt);
    });
  }


  Display& display_;
  const std::unique_ptr<Input> input_;  // none without XTest
};

}  // namespace

std::unique_ptr<Desktop> newX11Desktop(const ReaderFactory& reader) {
  auto display = Display::open();
  if (!display) return nullptr;
  return std::make_unique<X11Desktop>(std::move(display), reader);
}

}  // namespace vanu::platform::x11
