#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/fields.h"

namespace vanu::app {

std::optional<std::int32_t> parseInt32(std::string_view text) {
  const auto value = parseWholeNumber(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

namespace {

// The argument after the first occurrence of `flag`, if there is one.
std::optional<std::string> valueAfter(const std::vector<std::string>& args, std::string_view flag) {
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
  if (auto text = valueAfter(args, "--vanu-pid"))
    if (auto pid = parseInt32(*text)) line.vanuPid = *pid;
  if (args.size() >= 4 && args[1] == "--speech") line.speech = SpeechRequest{args[2], args[3]};
  line.simDesktop = valueAfter(args, "--sim-desktop");
  line.mcp = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--mcp") != args.end();
  line.installGnomeExtension = args.size() == 2 && args[1] == "--install-gnome-extension";
  return line;
}

}  // namespace vanu::app
