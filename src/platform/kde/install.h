// The KDE set-up step: KWin grants its fake-input protocol and its
// ScreenShot2 interface, without asking anyone, to an executable an
// installed desktop entry names with those interfaces. This writes such an
// entry for the running executable into the user's applications folder and
// refreshes KDE's service cache, which KWin reads as clients connect. The
// package installs the same entry for all users; a second entry naming
// the same executable makes KWin's grant unreliable, so none is written
// where the package's already names it, and the user's entry is named
// after its executable's path, so that it never hides the package's.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace vanu::platform::kde {

// The entry's text for an executable at `path`.
std::string desktopEntryFor(const std::string& path);

// KDE Frameworks 6 builds its service cache only through an applications
// menu, found by the prefix a Plasma session sets (XDG_MENU_PREFIX) in the
// user's and the system's menus folders; without one KWin 6 trusts no
// entry. The menu's file name when none is found.
std::optional<std::string> missingApplicationsMenu();

// Writes it; what was done goes to `out`, a failure's reason to `err`.
// The process's exit status: 0 when an entry names this executable.
int installIntegration(std::ostream& out, std::ostream& err);

}  // namespace vanu::platform::kde
