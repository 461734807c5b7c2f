// The desktop of this machine, chosen at start-up. This room stands above
// the desktops it chooses among (x11/, gnome/, kde/) and the accessibility
// reader (atspi/) it hands each of them; nothing below includes it.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/desktop.h"

namespace vanu::platform {

// KDE Plasma's Wayland session, GNOME's, an X11 display, else the empty
// desktop (no windows, no consents).
std::unique_ptr<Desktop> newSystemDesktop(Clock& clock);

}  // namespace vanu::platform
