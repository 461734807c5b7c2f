// Installing the helper's GNOME Shell extension for the user who runs it:
// its files in the user's extension folder, in the module form the
// installed shell's version loads, with this executable among the helpers
// it answers, and the extension in the shell's list of enabled ones. GNOME
// Shell 43 and 44 load extensions only when they start, so this is done
// before the session starts (or followed by logging out and in again).
#pragma once

#include <ostream>

namespace vanu::platform::gnome {

namespace extension {
// The extension's sources, built into the binary.
extern const char* const HEAD_43;
extern const char* const HEAD_45;
extern const char* const SERVICE;
extern const char* const TAIL_43;
extern const char* const TAIL_45;
}  // namespace extension

inline constexpr const char* EXTENSION_UUID = "vanu-helper@vanu.health";

// When the shell did not answer this executable: a copy of the extension
// in the user's own folder takes the place of the one installed for all
// users, and answers other helpers only; says so on `err`. Nothing when
// there is no such copy.
void reportShadowingCopy(std::ostream& err);

// Installs it; what was done goes to `out`, a failure's reason to `err`.
// The process's exit status: 0 when installed and enabled.
int installExtension(std::ostream& out, std::ostream& err);

}  // namespace vanu::platform::gnome
