// What the Wayland desktops share: real input through the compositor's own
// interface for it (mutter's remote desktop, KWin's fake input), taken as
// keysyms; no tap, since Wayland lets no client watch the person's keyboard
// and mouse; the person's pause from the compositor's count of idle time,
// which counts the helper's own input too. The window list, pictures and
// the idle count are each compositor's.
#pragma once

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/geometry.h"
#include "platform/linux/top_level_desktop.h"

namespace vanu::platform {

// Real input as a Wayland compositor takes it from the helper.
class KeysymInput {
 public:
  virtual ~KeysymInput() = default;
  virtual void move(Point to) = 0;
  // Button 1 left, 2 middle, 3 right.
  virtual void button(int number, bool down) = 0;
  // Wheel clicks, positive upwards.
  virtual void wheel(int clicks) = 0;
  virtual void key(std::uint32_t keysym, bool down) = 0;
  // Where the pointer was last sent; compositors do not say.
  virtual std::optional<Point> pointer() = 0;
};

// The window's frame cut out of a picture of its buffer (in the buffer's
// own pixels, which are more than the screen's units where the client
// draws at a higher scale) and scaled to `width` × `height`, as 8-bit RGB;
// what the buffer does not cover (a title bar the compositor draws apart)
// is white.
std::vector<std::uint8_t> frameOfBuffer(cairo_surface_t* buffer, const TopLevel& window, int width, int height);

class WaylandDesktop : public TopLevelDesktop {
 public:
  WaylandDesktop(std::unique_ptr<TopLevels> windows, std::unique_ptr<KeysymInput> input, const ReaderFactory& reader)
      : TopLevelDesktop(std::move(windows), reader), input_(std::move(input)) {}
  // Captures still queued may read the input's connection (the outputs'
  // scales): they end before it goes.
  ~WaylandDesktop() override { captures_.waitIdle(); }

 protected:
  bool preflightListenEventAccess() override { return false; }
  std::unique_ptr<EventTap> createEventTap(std::uint64_t, EventTap::Callback) override { return nullptr; }
  // When the compositor's last input came as the helper posted its own, it
  // was the helper's, and the person's last input is not known.
  std::optional<std::chrono::milliseconds> personIdle() override;
  // How long no input has come, the helper's own included.
  virtual std::optional<std::chrono::milliseconds> idleTime() = 0;

  bool postsInput() const override { return input_ != nullptr; }
  void post(TapLocation, const Event& event) override;
  // Wayland takes no input meant for one client: the callers go on to the
  // next way.
  bool postToPid(Pid, const Event&) override { return false; }
  std::optional<Point> cursorLocation() override { return input_ ? input_->pointer() : std::nullopt; }
  void warpCursor(Point location) override {
    if (input_) input_->move(location);
  }
  void associateMouseAndCursor(bool) override {}

  const std::unique_ptr<KeysymInput> input_;  // none where the compositor refuses

 private:
  // Text is typed whole with its key-down; a key by its code, with the
  // modifiers of its flags held around it (Command counts as Control).
  void key(const Event& event, bool down);

  std::atomic<std::chrono::steady_clock::time_point> lastPosted_{};
};

}  // namespace vanu::platform
