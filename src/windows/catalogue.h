// The window catalogue: the window server's view of windows by number, the
// list of application windows the assistant may pick from, and each
// application's accessibility windows. Runs on `work`.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

using platform::WindowDescription;
using platform::WindowNumber;

// The window server's description of one window; absent when it does not
// know the number (whatever the window's layer, size or desktop).
std::optional<WindowDescription> cgWindow(Context& ctx, WindowNumber windowId);
// The window's frame; the zero rectangle when the description has none.
platform::Rect boundsOf(const WindowDescription& description);
// True when the window is on screen on the current desktop.
bool onCurrentDesktop(Context& ctx, WindowNumber windowId);
// The application's accessibility window elements, in its order.
std::vector<platform::Element> axWindows(Context& ctx, platform::Pid pid);
// The window records of the application windows the assistant may use.
nlohmann::json listWindows(Context& ctx);

// Typed reads of a description key: absent when missing or of another type.
std::optional<std::int64_t> descriptionInteger(const WindowDescription& d, const char* key);
std::optional<double> descriptionNumber(const WindowDescription& d, const char* key);
std::optional<bool> descriptionBoolean(const WindowDescription& d, const char* key);
std::optional<std::string> descriptionString(const WindowDescription& d, const char* key);

}  // namespace vanu
