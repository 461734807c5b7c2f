// The helper's command line: `--vanu-pid <pid>` anywhere, speech mode as
// `--speech <path> <locale>` in arguments 1 to 3, and `--sim-desktop <file>`
// anywhere to run against a simulated desktop, `--mcp` anywhere to serve
// the Model Context Protocol, `--install-gnome-extension` alone to install
// the helper's GNOME Shell extension, `--version` and `--help` alone to
// print what they name. Pure functions; any thread.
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
  // `--install-kde-integration`: the desktop entry through which KWin
  // grants the helper input and pictures, and end.
  bool installKdeIntegration = false;
  bool version = false;  // `--version`: print the name and version, and end
  bool help = false;     // `--help`: print the usage, and end
};

// "vanu-helper 0.1.0".
std::string versionText();
// The usage: every argument and the environment the helper reads.
std::string usageText();

// Parses a signed 32-bit decimal integer: an optional single sign, one or
// more ASCII digits and nothing else. None for any other text or a value out
// of range.
std::optional<std::int32_t> parseInt32(std::string_view text);

// `args` includes the program path as argument 0.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace vanu::app
