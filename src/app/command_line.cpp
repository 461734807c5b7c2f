#include "app/command_line.h"

#include <algorithm>

#include <charconv>

namespace vanu::app {

std::optional<std::int32_t> parseInt32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Accumulate in 64 bits with an early stop, so leading zeros and long
  // digit strings cannot overflow.
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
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
  return line;
}

}  // namespace vanu::app
