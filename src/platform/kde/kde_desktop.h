// The desktop of KDE Plasma's Wayland session: windows, focus and
// activation from KWin's scripting, pictures through its ScreenShot2,
// real input through its fake-input protocol (kwin.h, fake_input.h),
// accessibility from AT-SPI with each Wayland window's positions measured
// from its buffer's corner. KWin grants input and pictures only after the
// set-up step (install.h); without it both are refused and say so.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/linux/top_level_desktop.h"

namespace vanu::platform::kde {

// None when KWin does not answer on the session bus.
std::unique_ptr<Desktop> newKdeDesktop(Clock& clock, const ReaderFactory& reader);

}  // namespace vanu::platform::kde
