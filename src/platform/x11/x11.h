// The X11 display as the window server sees it: the managed top-level
// windows with their owners, names, kinds, frames and visibility (from the
// window manager's EWMH properties), the active window, and the extensions
// the helper's consents stand for. One connection, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include "platform/geometry.h"
#include "platform/linux/top_levels.h"

namespace vanu::platform::x11 {

using platform::TopLevel;
using platform::WindowKind;

class Display final : public TopLevels {
 public:
  // None when no display can be reached or no EWMH window manager runs.
  static std::unique_ptr<Display> open();
  ~Display() override;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // The pop-ups shown now (open lists and menus), then the managed
  // top-level windows, front to back.
  std::vector<TopLevel> windows() override;
  std::optional<std::uint32_t> activeWindow() override;
  // Asks the window manager to raise and focus the window.
  void activate(std::uint32_t window) override;

  // The pixels of a top-level window and its decorations, as the window
  // itself drew them (also where other windows cover it), scaled to
  // `width` × `height`; 8-bit RGB row after row. None when the window is
  // gone or not viewable. Needs the Composite extension.
  std::optional<std::vector<std::uint8_t>> capture(std::uint32_t window, int width, int height,
                                                   std::string& error);

  bool hasComposite() const { return composite_; }
  bool hasXInput22() const { return xinput22_; }

 private:
  Display(xcb_connection_t* connection, int screen);
  // The window manager's frame around a client: its ancestor just below
  // the root.
  xcb_window_t frameOf(xcb_window_t window);
  // The windows the window manager does not manage that are shown now and
  // name their process: an application's open list or menu, drawn over
  // its windows. Front to back.
  std::vector<TopLevel> popUps();

  xcb_connection_t* connection_;
  int screen_;
  xcb_window_t root_ = 0;
  xcb_ewmh_connection_t ewmh_{};
  xcb_atom_t gtkApplicationId_ = XCB_ATOM_NONE;
  xcb_atom_t utf8String_ = XCB_ATOM_NONE;
  xcb_atom_t opacity_ = XCB_ATOM_NONE;
  bool composite_ = false;
  bool xinput22_ = false;
  std::mutex mutex_;
};

}  // namespace vanu::platform::x11
