// The window catalogue: the window server's view of windows by number, the
// list of application windows the assistant may pick from, and each
// application's accessibility windows. Runs on `work`.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"
#include "platform/window_record.h"

namespace vanu {

using platform::WindowNumber;
using platform::WindowRecord;

// The window server's record of one window; absent when it does not know
// the number (whatever the window's layer, size or desktop).
std::optional<WindowRecord> cgWindow(Context& ctx, WindowNumber windowId);
// The front window on screen at a point, of any layer (an open list or
// menu included); absent when none is there.
std::optional<WindowRecord> windowAt(Context& ctx, platform::Point point);
// True when the window is on screen on the current desktop.
bool onCurrentDesktop(Context& ctx, WindowNumber windowId);
// The application's accessibility window elements, in its order.
std::vector<platform::Element> axWindows(Context& ctx, platform::Pid pid);
// The window records of the application windows the assistant may use.
nlohmann::json listWindows(Context& ctx);

}  // namespace vanu
