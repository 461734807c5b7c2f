#include "act/resolve.h"

#include <algorithm>

#include "ax/readers.h"
#include "core/context.h"
#include "core/fields.h"
#include "snapshot/snapshot.h"
#include "windows/lookup.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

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

// The cached record `id` names, when `path` (if given) is its path.
const Cached* cachedFor(Context& ctx, Pid pid, const std::optional<std::string>& id,
                        const std::optional<std::string>& path) {
  if (!id) return nullptr;
  const auto cache = ctx.lastSnapshot.find(pid);
  if (cache == ctx.lastSnapshot.end()) return nullptr;
  const auto cached = cache->second.find(*id);
  if (cached == cache->second.end() || (path && *path != cached->second.path)) return nullptr;
  return &cached->second;
}

// The child positions of a path text; none when a piece is no whole number.
std::optional<std::vector<std::int64_t>> piecesOf(const std::string& path) {
  std::vector<std::int64_t> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('.', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view piece = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto index = parseWholeNumber(piece);
    if (!index) return std::nullopt;
    pieces.push_back(*index);
  }
  return pieces;
}

// The record listed at `path` (as the snapshot writes paths) in `elements`.
const json* listedAt(const json& elements, const std::string& path) {
  if (!elements.is_array()) return nullptr;
  for (const json& e : elements)
    if (e.is_object() && e.value("path", "") == path) return &e;
  return nullptr;
}

}  // namespace

std::optional<Element> element(Context& ctx, Pid pid, WindowNumber windowId, const std::optional<std::string>& id,
                               const std::optional<std::string>& path) {
  if (const Cached* cached = cachedFor(ctx, pid, id, path)) {
    if (!stillInItsWindow(ctx.ax(), cached->el, cached->window)) return std::nullopt;
    return cached->el;
  }
  if (!path) return std::nullopt;

  const auto pieces = piecesOf(*path);
  if (!pieces) return std::nullopt;
  auto window = axWindow(ctx, pid, windowId);
  if (!window) return std::nullopt;
  Element current = *window;
  for (const std::int64_t index : *pieces) {
    const auto kids = children(ctx.ax(), current);
    if (index < 0 || index >= static_cast<std::int64_t>(kids.size())) return std::nullopt;
    current = kids[static_cast<size_t>(index)];
  }
  return current;
}

bool foundByPath(Context& ctx, Pid pid, const std::optional<std::string>& id, const std::optional<std::string>& path) {
  return path && !cachedFor(ctx, pid, id, path);
}

bool stillListedAt(Context& ctx, Pid pid, WindowNumber windowId, const std::string& path) {
  const auto listing = ctx.lastListing.find({pid, windowId});
  const auto pieces = piecesOf(path);
  if (listing == ctx.lastListing.end() || !pieces) return true;
  // The path as a snapshot writes it: "+2" and "02" are child 2.
  std::string written;
  for (const std::int64_t index : *pieces) written += (written.empty() ? "" : ".") + std::to_string(index);
  const json* was = listedAt(listing->second, written);
  if (!was) return true;
  const json now = readWindow(ctx, pid, windowId, false).reply;
  const json* is = now.contains("elements") ? listedAt(now["elements"], written) : nullptr;
  if (!is) return false;
  for (const char* field : {"role", "name", "context"})
    if (was->value(field, json()) != is->value(field, json())) return false;
  return true;
}

}  // namespace vanu
