// The desktop of this machine, chosen at start-up: GNOME's Wayland session
// through GNOME Shell (gnome/), else an X11 display (x11/), else the empty
// desktop. Each backend reads accessibility from the AT-SPI bus (atspi/)
// through the shared top-level desktop (top_level_desktop.h); speech is
// the device's recogniser everywhere.
#include <cstdlib>

#include "platform/desktop.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/stub/empty_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace vanu::platform {

std::unique_ptr<Desktop> newSystemDesktop(Clock& clock) {
  // GNOME's Wayland session, when its shell answers through the helper's
  // extension; an X11 display otherwise (also Xwayland's, where no other
  // backend serves).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    if (auto gnome = gnome::newGnomeDesktop(clock)) return gnome;
  if (auto x11 = x11::newX11Desktop()) return x11;
  return newEmptyDesktop();
}

}  // namespace vanu::platform
