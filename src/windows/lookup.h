// From a window number to the window's accessibility element, also for
// windows on another desktop; the message for a window the helper cannot
// reach; and switching on web content's accessibility. Runs on `work`,
// which alone touches `offDesktop` and `webEnabled`.
#pragma once

#include <optional>
#include <string>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// The browsers built on the Chromium engine, by bundle identifier.
inline const std::vector<std::string> CHROMIUM = {
    "com.google.Chrome",     "com.google.Chrome.beta", "com.google.Chrome.canary",
    "com.microsoft.edgemac", "com.brave.Browser",      "company.thebrowser.Browser",
    "com.vivaldi.Vivaldi",   "com.operasoftware.Opera", "org.chromium.Chromium",
};

// The window's element: by the number the element reports, else by frame,
// else through a remote token for a window on another desktop.
std::optional<platform::Element> axWindow(Context& ctx, platform::Pid pid, platform::WindowNumber windowId);
std::optional<platform::Element> offDesktopWindow(Context& ctx, platform::Pid pid, platform::WindowNumber windowId);
// The person-facing message for a window the helper's input cannot reach.
std::string inputError(Context& ctx, std::optional<platform::WindowNumber> windowId);
// Switches web accessibility on for the process; true when it did so now,
// false when it had before (since the last "release").
bool enableWebAccessibility(Context& ctx, platform::Pid pid);
// True when the application's bundle identifier is one of CHROMIUM.
bool isChromium(Context& ctx, platform::Pid pid);

// The highest element id a remote-token search tries.
inline constexpr std::uint64_t MAX_REMOTE_ELEMENT_ID = 2999;

}  // namespace vanu
