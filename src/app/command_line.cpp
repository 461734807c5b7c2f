/*
 * Turns the argument list into a `CommandLine` record and supplies the version and usage texts.
 * Parsing reports no errors: an argument that is unknown, misplaced or malformed leaves its field
 * at the default. Each field is worked out independently of the others, so several can be set at
 * once and the caller decides which one wins.
 */
#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/fields.h"

namespace vanu::app {

std::optional<std::int32_t> parseInt32(std::string_view text) {
  const auto value = parseWholeNumber(text);
  // The range is checked on the wider number before the cast, so 2147483648 gives none instead of
  // wrapping to a negative number.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

namespace {

// The argument after the first occurrence of `flag`, if there is one.
std::optional<std::string> valueAfter(const std::vector<std::string>& args, std::string_view flag) {
  // The first occurrence decides, even when nothing follows it. The next argument is taken as it
  // stands, so `--sim-desktop --mcp` yields "--mcp" as the file and also turns on `mcp`.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // Text that isn't a 32-bit number leaves `vanuPid` at -1, as if the flag were absent.
  if (auto text = valueAfter(args, "--vanu-pid"))
    if (auto pid = parseInt32(*text)) line.vanuPid = *pid;
  // Four arguments are needed because indexes 2 and 3 are read; further ones are allowed.
  if (args.size() >= 4 && args[1] == "--speech") line.speech = SpeechRequest{args[2], args[3]};
  line.simDesktop = valueAfter(args, "--sim-desktop");
  // The search skips the program path; the empty case keeps the iterator from passing the end.
  line.mcp = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--mcp") != args.end();
  // This flag and the three below count only when alone: `--version --mcp` sets `mcp` but not
  // `version`.
  line.installGnomeExtension = args.size() == 2 && args[1] == "--install-gnome-extension";
  line.installKdeIntegration = args.size() == 2 && args[1] == "--install-kde-integration";
  line.version = args.size() == 2 && args[1] == "--version";
  line.help = args.size() == 2 && args[1] == "--help";
  return line;
}

std::string versionText() { return std::string("vanu-helper ") + VANU_VERSION; }

// The raw string keeps its spacing and ends with a line break. Its wording is not derived from the
// parser, so a changed flag must be edited in both.
std::string usageText() {
  return R"(Usage: vanu-helper [--vanu-pid PID] [--sim-desktop FILE] [--mcp]
       vanu-helper --speech PATH LOCALE
       vanu-helper --install-gnome-extension | --install-kde-integration
       vanu-helper --version | --help

Gives the Vanu desktop assistant eyes and hands in the windows of this
desktop. It reads requests from standard input and answers on standard
output, one JSON object per line.

  --vanu-pid PID        the Vanu app's process, whose windows are never read
                        or acted on
  --sim-desktop FILE    run against a simulated desktop loaded from FILE
  --mcp                 serve the Model Context Protocol on standard input
                        and output instead of the line protocol
  --speech PATH LOCALE  (first) transcribe one audio file, print one JSON
                        object, and end
  --install-gnome-extension
                        install and enable the GNOME Shell extension for
                        this user and this executable, and end
  --install-kde-integration
                        let KWin grant this executable input and pictures
                        of windows (a desktop entry for this user), and end
  --version             print the name and version, and end
  --help                print this, and end

Other arguments are ignored.

Environment:
  VANU_SPEECH_MODEL         the pocketsphinx model folder
                            (default /usr/share/pocketsphinx/model/en-us)
  WAYLAND_DISPLAY           a Wayland session: GNOME Shell with the extension,
                            or KWin (with XDG_CURRENT_DESKTOP=KDE)
  DISPLAY                   the X11 display, where no Wayland backend serves
  DBUS_SESSION_BUS_ADDRESS  the session bus (GNOME Shell, the accessibility bus)
  AT_SPI_BUS_ADDRESS        the accessibility bus, where set
  XDG_DATA_HOME, HOME       where --install-gnome-extension puts the extension
                            and --install-kde-integration the desktop entry
)";
}

}  // namespace vanu::app
