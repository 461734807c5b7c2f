#include "platform/gnome/monitors.h"

#include <map>

namespace vanu::platform::gnome {

namespace {

constexpr const char* DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig";

// The first item of a dictionary of variants whose key is `key`, entered.
std::optional<dbus::Reader> entryOf(dbus::Reader dictionary, const std::string& key) {
  for (; dictionary.type() == DBUS_TYPE_DICT_ENTRY; dictionary.next()) {
    auto entry = dictionary.enter();
    if (entry && entry->string() == key) return entry;
  }
  return std::nullopt;
}

}  // namespace

Layout monitorsOf(dbus::Connection& bus) {
  const dbus::Message reply =
      bus.call(dbus::Message::call({DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig"}, DISPLAY_CONFIG, "GetCurrentState"));
  dbus::Reader r(reply);
  if (!r.uint32()) return {};
  Layout layout;
  std::map<std::string, Size> modes;  // the current mode of each connector
  auto physical = r.enter();
  r.next();
  for (; physical && physical->type() == DBUS_TYPE_STRUCT; physical->next()) {
    auto monitor = physical->enter();
    if (!monitor) continue;
    auto identity = monitor->enter();
    const auto connector = identity ? identity->string() : std::nullopt;
    monitor->next();
    auto list = monitor->enter();
    for (; connector && list && list->type() == DBUS_TYPE_STRUCT; list->next()) {
      auto mode = list->enter();
      if (!mode) continue;
      (void)mode->string();
      const auto width = mode->int32(), height = mode->int32();
      (void)mode->number();  // refresh rate
      (void)mode->number();  // preferred scale
      mode->next();          // supported scales
      auto properties = mode->enter();
      auto current = properties ? entryOf(*properties, "is-current") : std::nullopt;
      if (width && height && current && current->boolean() == true) modes[*connector] = Size{double(*width), double(*height)};
    }
  }
  auto logical = r.enter();
  r.next();
  auto properties = r.enter();
  auto mode = properties ? entryOf(*properties, "layout-mode") : std::nullopt;
  constexpr std::uint32_t LOGICAL_LAYOUT = 1;
  layout.logical = mode && mode->uint32() == LOGICAL_LAYOUT;
  for (; logical && logical->type() == DBUS_TYPE_STRUCT; logical->next()) {
    auto l = logical->enter();
    if (!l) continue;
    const auto x = l->int32(), y = l->int32();
    const auto scale = l->number();
    const auto transform = l->uint32();
    const auto primary = l->boolean();
    auto members = l->enter();
    auto identity = members ? members->enter() : std::nullopt;
    const auto connector = identity ? identity->string() : std::nullopt;
    if (!x || !y || !scale || *scale <= 0 || !transform || !connector || !modes.count(*connector)) continue;
    Size size = modes[*connector];
    // A quarter turn either way stands the monitor on its side.
    if (*transform % 2 == 1) std::swap(size.width, size.height);
    const double divisor = layout.logical ? *scale : 1.0;
    layout.monitors.push_back({Rect::make(*x, *y, size.width / divisor, size.height / divisor), *scale, divisor,
                               *connector, primary.value_or(false)});
  }
  return layout;
}

const Layout::Monitor* Layout::monitorAt(Point p) const {
  for (const Monitor& m : monitors)
    if (contains(m.area, p)) return &m;
  return nullptr;
}

double Layout::clientScaleAt(Point p) const {
  const Monitor* m = monitorAt(p);
  return logical || !m ? 1.0 : m->scale;
}

double Layout::pixelsAt(Point p) const {
  const Monitor* m = monitorAt(p);
  return m ? m->pixels : 1.0;
}

}  // namespace vanu::platform::gnome
