// KDE Plasma's Wayland session through KWin (kde/), GNOME's through GNOME
// Shell (gnome/), else an X11 display (x11/), else the empty desktop. Each
// desktop reads accessibility from the AT-SPI bus through the reader built
// here (atspi/); speech is the device's recogniser everywhere.
#include "platform/system/system_desktop.h"

#include <cstdlib>
#include <string_view>

#include "platform/atspi/atspi.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/kde/kde_desktop.h"
#include "platform/stub/empty_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace vanu::platform {

std::unique_ptr<Desktop> newSystemDesktop(Clock& clock) {
  const ReaderFactory reader = [](TopLevels& windows) { return atspi::open(windows); };
  // KDE Plasma's Wayland session, when KWin answers; GNOME's, when its
  // shell answers through the helper's extension; an X11 display otherwise
  // (also Xwayland's, where no other backend serves).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    // Plasma's session names itself; KWin must answer too.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
      if (auto kde = kde::newKdeDesktop(clock, reader)) return kde;
    if (auto gnome = gnome::newGnomeDesktop(clock, reader)) return gnome;
  }
  if (auto x11 = x11::newX11Desktop(reader)) return x11;
  return newEmptyDesktop();
}

}  // namespace vanu::platform
