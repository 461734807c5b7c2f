// The desktop of GNOME's Wayland session: windows, focus, activation and
// pictures from GNOME Shell through the helper's extension (shell.h), real
// input through mutter's remote-desktop interface (remote_input.h),
// accessibility from AT-SPI with each Wayland window's positions measured
// from its own corner. Wayland lets no client watch the person's input, so
// there is no event tap and no input monitoring.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/linux/top_level_desktop.h"

namespace vanu::platform::gnome {

// None when GNOME Shell or the helper's extension does not answer.
std::unique_ptr<Desktop> newGnomeDesktop(Clock& clock, const ReaderFactory& reader);

}  // namespace vanu::platform::gnome
