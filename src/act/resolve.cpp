#include "act/resolve.h"

#include <algorithm>

#include "ax/readers.h"
#include "core/context.h"
#include "core/fields.h"
#include "windows/lookup.h"

namespace vanu {

using namespace platform;

namespace {

// Deeper than any walk goes.
constexpr int MAX_CLIMB = 128;

// Whether `e` is still part of the window it was read in: each parent, up
// to that window (or the application, where the window is not known),
// still lists it among its children. A browser keeps the objects of a tab
// that went behind another alive, at their old places and still "showing",
// after the tab's page left the window's tree; pressing one would act on a
// page the person cannot see. The window itself need not be listed by its
// application: one on another desktop is found only through its element id.
bool stillInItsWindow(Accessibility& ax, Element e, const Element& window) {
  for (int depth = 0; depth < MAX_CLIMB; ++depth) {
    if (window && e == window) return true;
    const auto parent = parentOf(ax, e);
    if (!parent) return false;
    const auto kids = children(ax, *parent);
    if (std::find(kids.begin(), kids.end(), e) == kids.end()) return false;
    if (str(ax, *parent, "AXRole") == "AXApplication") return true;
    e = *parent;
  }
  return false;
}

}  // namespace

std::optional<Element> element(Context& ctx, Pid pid, WindowNumber windowId, const std::optional<std::string>& id,
                               const std::optional<std::string>& path) {
  if (id) {
    if (auto cache = ctx.lastSnapshot.find(pid); cache != ctx.lastSnapshot.end())
      if (auto cached = cache->second.find(*id); cached != cache->second.end())
        if (!path || *path == cached->second.path) {
          if (!stillInItsWindow(ctx.ax(), cached->second.el, cached->second.window)) return std::nullopt;
          return cached->second.el;
        }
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
