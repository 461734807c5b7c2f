/*
 * Turns events into calls on the compositor's input interface, cuts window pictures to their
 * frame, and tells the person's idle time apart from the helper's own input. Posting stamps
 * lastPosted_, and personIdle compares that stamp with the compositor's idle count.
 */
#include "platform/linux/wayland_desktop.h"

#include <algorithm>

#include "platform/linux/keysyms.h"
#include "platform/pixels.h"

namespace vanu::platform {

namespace {

// How far apart the compositor's last input and the helper's last post
// may be and still be the same input.
constexpr auto OWN_INPUT_SLACK = std::chrono::milliseconds(150);

}  // namespace

std::vector<std::uint8_t> frameOfBuffer(cairo_surface_t* buffer, const TopLevel& window, int width, int height) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Cairo applies the latest transform first, so a buffer pixel goes to screen units, then to the
  // frame's corner, then to the output size. With an 880-pixel buffer for content 440 wide at x
  // 80, a frame 400 wide at x 100 and width 800, pixel 40 becomes 20, then 0, then 0.
  cairo_scale(cr, width / std::max(window.frame.size.width, 1.0), height / std::max(window.frame.size.height, 1.0));
  // The buffer's corner, in the frame's coordinates.
  cairo_translate(cr, window.content.origin.x - window.frame.origin.x, window.content.origin.y - window.frame.origin.y);
  const int pictureWidth = cairo_image_surface_get_width(buffer), pictureHeight = cairo_image_surface_get_height(buffer);
  if (pictureWidth > 0 && pictureHeight > 0 && window.content.size.width > 0 && window.content.size.height > 0)
    cairo_scale(cr, window.content.size.width / pictureWidth, window.content.size.height / pictureHeight);
  cairo_set_source_surface(cr, buffer, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  auto pixels = rgbOf(out);
  cairo_surface_destroy(out);
  return pixels;
}

std::optional<std::chrono::milliseconds> WaylandDesktop::personIdle() {
  const auto idle = idleTime();
  if (!idle) return std::nullopt;
  const auto sincePosted = std::chrono::steady_clock::now() - lastPosted_.load();
  // A post 2000 ms ago with an idle count of 1900 differs by 100, so the input was the helper's; a
  // count of 300 differs by 1700 and is returned.
  if (std::chrono::abs(sincePosted - *idle) < OWN_INPUT_SLACK) return std::nullopt;
  return idle;
}

void WaylandDesktop::post(TapLocation, const Event& event) {
  if (!input_) return;
  lastPosted_ = std::chrono::steady_clock::now();
  if (const auto change = buttonChangeOf(event.type)) {
    // The button call carries no position, so the pointer has to get there first.
    input_->move(event.location);
    input_->button(change->button, change->down);
    return;
  }
  switch (event.type) {
    case EventType::mouseMoved:
      input_->move(event.location);
      break;
    case EventType::keyDown:
    case EventType::keyUp:
      key(event, event.type == EventType::keyDown);
      break;
    case EventType::scrollWheel:
      input_->wheel(wheelClicksOf(event));
      break;
    default:
      break;
  }
}

void WaylandDesktop::key(const Event& event, bool down) {
  if (!event.unicode.empty()) {
    if (!down) return;
    for (const std::uint32_t keysym : keysyms::keysymsOfText(event.unicode)) {
      input_->key(keysym, true);
      input_->key(keysym, false);
    }
    return;
  }
  const auto keysym = keysyms::keysymOfKeyCode(event.keyCode);
  if (!keysym) return;
  const bool shift = (event.flags & kCGEventFlagMaskShift) != 0;
  const bool control = (event.flags & (kCGEventFlagMaskControl | kCGEventFlagMaskCommand)) != 0;
  // Modifiers go down before the key and come up after it, in reverse. The key-up event must carry
  // the same flags as its key-down, or a modifier stays held.
  if (down) {
    if (control) input_->key(keysyms::XK_CONTROL_L, true);
    if (shift) input_->key(keysyms::XK_SHIFT_L, true);
    input_->key(*keysym, true);
  } else {
    input_->key(*keysym, false);
    if (shift) input_->key(keysyms::XK_SHIFT_L, false);
    if (control) input_->key(keysyms::XK_CONTROL_L, false);
  }
}

}  // namespace vanu::platform
