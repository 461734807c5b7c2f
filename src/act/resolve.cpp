#include "act/resolve.h"

#include "ax/readers.h"
#include "core/context.h"
#include "windows/lookup.h"

namespace vanu {

using namespace platform;

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::optional<Element> element(Context& ctx, Pid pid, WindowNumber windowId, const std::optional<std::string>& id,
                               const std::optional<std::string>& path) {
  if (id) {
    if (auto cache = ctx.lastSnapshot.find(pid); cache != ctx.lastSnapshot.end())
      if (auto cached = cache->second.find(*id); cached != cache->second.end())
        if (!path || *path == cached->second.path) return cached->second.el;
  }
  if (!path) return std::nullopt;

  auto window = axWindow(ctx, pid, windowId);
  if (!window) return std::nullopt;
  Element current = *window;
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find('.', start);
    if (end == std::string::npos) end = path->size();
    const std::string_view piece = std::string_view(*path).substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto index = parseWholeNumber(piece);
    if (!index) return std::nullopt;
    const auto kids = children(ctx.ax(), current);
    if (*index < 0 || *index >= static_cast<std::int64_t>(kids.size())) return std::nullopt;
    current = kids[static_cast<size_t>(*index)];
  }
  return current;
}

}  // namespace vanu
