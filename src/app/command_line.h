// The helper's command line: `--vanu-pid <pid>` anywhere, speech mode as
// `--speech <path> <locale>` in arguments 1 to 3, and `--sim-desktop <file>`
// anywhere to run against a simulated desktop, `--mcp` anywhere to serve
// the Model Context Protocol, `--install-gnome-extension` alone to install
// the helper's GNOME Shell extension. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace vanu::app {

struct SpeechRequest {
  std::string path;
  std::string locale;
};

struct CommandLine {
  platform::Pid vanuPid = -1;
  std::optional<SpeechRequest> speech;  // present: speech mode
  std::optional<std::string> simDesktop;
  bool mcp = false;  // `--mcp`: serve the Model Context Protocol instead
  // `--install-gnome-extension`: install the GNOME Shell extension the
  // helper needs on Wayland, and end.
  bool installGnomeExtension = false;
};

// Parses a signed 32-bit decimal integer: an optional single sign, one or
// more ASCII digits and nothing else. None for any other text or a value out
// of range.
std::optional<std::int32_t> parseInt32(std::string_view text);

// `args` includes the program path as argument 0.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace vanu::app
