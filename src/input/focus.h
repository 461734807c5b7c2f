// Focus borrowing: before the helper clicks or types for real it waits for
// the person to pause, remembers which application was in front and where
// the pointer was, and brings the target forward; after the command the
// perform handler gives both back. Runs on the work queue, which alone touches
// `borrowed`.
#pragma once

#include <chrono>
#include <optional>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// Presses closer together than this mean the person is at work: real
// input waits for a pause this long.
inline constexpr std::chrono::milliseconds PERSON_PAUSE{800};

// True when `pid` ends up frontmost, ready for real input. May wait for the
// person to pause and bring the window forward; records a borrow.
bool takeInput(Context& ctx, platform::Pid pid, std::optional<platform::WindowNumber> windowId);
// Brings `pid` (and the window) forward without borrowing; true when it
// ends up frontmost.
bool focusApp(Context& ctx, platform::Pid pid, std::optional<platform::WindowNumber> windowId);
// Ends a borrow: the pointer goes back, and the application that was in
// front comes back unless it was the Vanu app. Does nothing without one.
void giveBackInput(Context& ctx);

// The element of `pid` that has its keyboard focus; none when unreadable.
std::optional<platform::Element> focusedElement(platform::Accessibility& ax, platform::Pid pid);
// Whether keys sent to `pid` now land in `target`: its focused element is
// the target or lies a few levels inside it, and is no password field. Keys
// that land anywhere else change another field, and a space or Return there
// can press a button, so nothing is typed to a process without this check.
bool keysReach(platform::Accessibility& ax, platform::Pid pid, const platform::Element& target);

// The time on the context's clock, as lastPersonInput stores it.
std::int64_t clockNanoseconds(Context& ctx);

}  // namespace vanu
