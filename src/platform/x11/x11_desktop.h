// The desktop of an X11 display with an EWMH window manager: the window
// list, the frontmost application, activation and pictures of windows from
// the display (EWMH, Composite), synthetic input from XTest, the
// listen-only tap from XInput 2.2, accessibility from AT-SPI.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/linux/top_level_desktop.h"

namespace vanu::platform::x11 {

// None when no X display can be reached.
std::unique_ptr<Desktop> newX11Desktop(const ReaderFactory& reader);

}  // namespace vanu::platform::x11
