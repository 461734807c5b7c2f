// Focus borrowing: before the helper clicks or types for real it waits for
// the person to pause, remembers which application was in front and where
// the pointer was, and brings the target forward; after the command the
// dispatcher gives both back. Runs on the work queue, which alone touches
// `borrowed`.
#pragma once

#include <optional>

#include "app/context.h"

namespace vanu {

// True when `pid` ends up frontmost, ready for real input. May wait for the
// person to pause and bring the window forward; records a borrow.
bool takeInput(Context& ctx, platform::Pid pid, std::optional<platform::WindowNumber> windowId);
// Brings `pid` (and the window) forward without borrowing; true when it
// ends up frontmost.
bool focusApp(Context& ctx, platform::Pid pid, std::optional<platform::WindowNumber> windowId);
// Ends a borrow: the pointer goes back, and the application that was in
// front comes back unless it was the Vanu app. Does nothing without one.
void giveBackInput(Context& ctx);

// The time on the context's clock, as lastPersonInput stores it.
std::int64_t clockNanoseconds(Context& ctx);

}  // namespace vanu
