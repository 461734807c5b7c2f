// The top-level windows as the window system knows them, whichever it is:
// an X11 window manager, or GNOME Shell on Wayland. The accessibility
// backend matches its window objects to these, and brings them forward
// through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/geometry.h"

namespace vanu::platform {

// The kinds of window a window manager is told about.
enum class WindowKind { normal, dialog, dock, desktop, menu, tooltip, notification, utility, other };

struct TopLevel {
  std::uint32_t id = 0;
  std::optional<int> pid;
  std::string name;
  std::string className;  // the class part of WM_CLASS
  std::optional<std::string> applicationId;
  WindowKind kind = WindowKind::normal;
  std::optional<double> opacity;  // 0–1
  Rect frame;                     // screen coordinates, decorations included
  // Screen coordinates of the window's own surface: the window alone on
  // X11; on Wayland its buffer, shadows included, from whose corner its
  // application measures its objects.
  Rect content;
  bool onScreen = false;  // mapped, not hidden, on the current desktop
  bool hidden = false;    // minimised
  bool focused = false;   // has the keyboard focus (where the system says so)
  // Its application gives positions measured from `content`'s corner, not
  // the screen's: every Wayland client does.
  bool relativeExtents = false;
  // How many screen units one of the application's is, where the window
  // system knows (a Wayland client on a monitor at scale 2 in mutter's
  // physical layout measures in units of two pixels).
  double clientScale = 1;
  // How many of its monitor's pixels one screen unit is where the window
  // stands (a monitor at 1.25 in mutter's logical layout shows a window
  // 400 units wide in 500 pixels).
  double pixelScale = 1;
};

// One window of a Wayland compositor's list as the helper's own code in the
// compositor reports it (GNOME's extension, KWin's script): a JSON object
// with pid, title, wmClass, appId, frame and buffer ([x, y, w, h]), and
// whether it is an X11 client, minimised, on screen and focused. The id
// and kind are each compositor's own, for the caller to read. None when
// the frame or buffer is missing.
std::optional<TopLevel> topLevelOf(const nlohmann::json& window);

class TopLevels {
 public:
  TopLevels() = default;
  TopLevels(const TopLevels&) = delete;
  TopLevels& operator=(const TopLevels&) = delete;
  virtual ~TopLevels() = default;

  // Managed top-level windows, front to back.
  virtual std::vector<TopLevel> windows() = 0;
  virtual std::optional<std::uint32_t> activeWindow() = 0;
  // Asks the window system to raise and focus the window.
  virtual void activate(std::uint32_t window) = 0;
};

}  // namespace vanu::platform
