// Where an application's objects stand on the screen: the place of a
// window whose toolkit measures from its corner, the scale a toolkit
// measures in, and how much lower than it says an object under a root pane
// is drawn. Same threading rule as atspi_tree.cpp: the service's lock
// around every use.
#include "platform/atspi/atspi_tree.h"

#include <algorithm>

namespace vanu::platform::atspi {

namespace {

// Deeper than a toolkit's root pane ever sits above an object.
constexpr int MAX_DROP_CLIMB = 64;
// How deep below the application the container of a root pane is looked
// for: application, window, panels.
constexpr int MAX_CONTAINER_DEPTH = 5;

}  // namespace

std::optional<Rect> Tree::windowFrameOf(const Ref& window) const {
  const auto it = frames_.find(window.key());
  if (it == frames_.end()) return std::nullopt;
  return it->second;
}

Point Tree::offsetOf(const std::string& bus) {
  const auto it = origins_.find(bus);
  return it == origins_.end() ? Point{} : it->second;
}

double Tree::scaleOf(const std::string& bus) const {
  const auto it = scales_.find(bus);
  return it == scales_.end() ? 1.0 : it->second;
}

void Tree::setScale(const Ref& window, double scale) {
  const std::string& bus = window.bus;
  if (toolkitOf(bus).scalesWindowsOnly) scaledWindows_.insert(window.key());
  if (scaleOf(bus) == scale) return;
  scales_[bus] = scale;
  for (auto& [key, facts] : store_)
    if (facts->ref.bus == bus) {
      facts->loaded &= ~EXTENTS;
      facts->extents.reset();
    }
}

Point Tree::toApplication(const std::string& bus, Point screen) {
  const Point offset = offsetOf(bus);
  const double scale = toolkitOf(bus).scalesWindowsOnly ? 1.0 : scaleOf(bus);
  return Point{(screen.x - offset.x) / scale, (screen.y - offset.y) / scale};
}

std::optional<Tree::Holder> Tree::containerOf(const Ref& pane) {
  std::vector<Ref> level{Ref{pane.bus, ROOT_PATH}};
  for (int depth = 0; depth < MAX_CONTAINER_DEPTH && !level.empty(); ++depth) {
    std::vector<std::unique_ptr<Facts>> owned;
    std::vector<Ref> next;
    for (const Facts* f : factsOf(level, ROLE | CHILDREN | EXTENTS, owned)) {
      // A second frame object, the one the pane names as its parent, lists
      // it too, from the window's top.
      if (f->role == ATSPI_ROLE_FRAME) {
        next.insert(next.end(), f->children.begin(), f->children.end());
        continue;
      }
      if (std::find(f->children.begin(), f->children.end(), pane) != f->children.end())
        return Holder{f->ref, f->extents ? std::optional<double>(f->extents->origin.y) : std::nullopt};
      next.insert(next.end(), f->children.begin(), f->children.end());
    }
    level = std::move(next);
  }
  return std::nullopt;
}

double Tree::dropOf(const Ref& ref) {
  if (!toolkitOf(ref.bus).menuBarAbovePane) return 0;
  std::vector<std::string> climbed;
  double drop = 0;
  Ref at = ref;
  for (int depth = 0; depth < MAX_DROP_CLIMB; ++depth) {
    if (const auto it = drops_.find(at.key()); it != drops_.end()) {
      drop = it->second;
      break;
    }
    climbed.push_back(at.key());
    Facts f(at);
    Batch level(*connection_);
    const size_t role = level.add(Message::call(at, ACCESSIBLE, "GetRole"));
    const size_t attributes = level.add(Message::call(at, ACCESSIBLE, "GetAttributes"));
    const size_t up = level.add(Message::property(at, ACCESSIBLE, "Parent"));
    const auto roleNumber = Reader(level.reply(role)).uint32();
    const auto parent = Reader(level.reply(up)).ref();
    if (!roleNumber || !parent || parent->null() || parent->path == ROOT_PATH) break;
    // GTK's own widgets inside the window (the Name Box, the formula bar)
    // and what they hold say where they stand.
    const auto said = Reader(level.reply(attributes)).dictionary();
    if (said && said->count("toolkit") && said->at("toolkit") == "gtk") break;
    f.role = static_cast<AtspiRole>(*roleNumber);
    if (f.role == ATSPI_ROLE_ROOT_PANE) {
      // The container that lists the pane is placed right, below the menu
      // bar; the pane says it starts at the container's top less the menu
      // bar. The pane names a window as its parent (not the one the
      // application lists), so the container is looked for a few levels
      // below the application's windows.
      load({&f}, EXTENTS);
      const auto holder = containerOf(at);
      if (f.extents && holder && holder->top) drop = std::max(0.0, *holder->top - f.extents->origin.y);
      break;
    }
    at = *parent;
  }
  for (std::string& key : climbed) drops_[std::move(key)] = drop;
  return drop;
}

}  // namespace vanu::platform::atspi
