// The listen-only event tap on X11: raw key and button presses of every
// device through XInput 2.2, read on the run loop it is attached to, in the
// Quartz event vocabulary (macOS virtual key codes, Shift and Control
// flags, mouse-down types, the pointer's position).
//
// X events carry nothing of their sender, so the helper's own presses are
// recognised by the ledger of `Input`: a press that matches one the helper
// just posted gets that post's user data and the helper's process id, as an
// event posted with a marker carries its user data in Quartz. A person who
// presses the very key the helper pressed within the same second may be
// taken for the helper once.
#pragma once

#include <memory>

#include "platform/x11/input.h"
#include "platform/window_server.h"

namespace vanu::platform::x11 {

// None when the display offers no XInput 2.2.
std::unique_ptr<EventTap> openTap(std::uint64_t mask, EventTap::Callback callback, Input& input);

}  // namespace vanu::platform::x11
