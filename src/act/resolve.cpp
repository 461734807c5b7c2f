#include "act/resolve.h"

#include "ax/readers.h"
#include "core/context.h"
#include "core/fields.h"
#include "windows/lookup.h"

namespace vanu {

using namespace platform;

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
