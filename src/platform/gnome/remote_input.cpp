#include "platform/gnome/remote_input.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <map>
#include <thread>

namespace vanu::platform::gnome {

namespace {

constexpr const char* REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* SCREEN_CAST = "org.gnome.Mutter.ScreenCast";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* SC_SESSION = "org.gnome.Mutter.ScreenCast.Session";

constexpr const char* DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig";

// The first item of a dictionary of variants whose key is `key`, entered.
std::optional<dbus::Reader> entryOf(dbus::Reader dictionary, const std::string& key) {
  for (; dictionary.type() == DBUS_TYPE_DICT_ENTRY; dictionary.next()) {
    auto entry = dictionary.enter();
    if (entry && entry->string() == key) return entry;
  }
  return std::nullopt;
}

// The monitors as mutter lays them out (DisplayConfig.GetCurrentState):
// each logical monitor's place and scale, and the connector of its first
// monitor, whose current mode gives its size. In the logical layout a
// monitor's pixels are its mode over its scale; in the physical one, its
// mode.
std::vector<RemoteInput::Monitor> monitorsOf(dbus::Connection& bus) {
  const dbus::Message reply =
      bus.call(dbus::Message::call({DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig"}, DISPLAY_CONFIG, "GetCurrentState"));
  dbus::Reader r(reply);
  if (!r.uint32()) return {};
  std::map<std::string, Size> modes;  // the current mode of each connector
  auto physical = r.enter();
  r.next();
  for (; physical && physical->type() == DBUS_TYPE_STRUCT; physical->next()) {
    auto monitor = physical->enter();
    if (!monitor) continue;
    auto spec = monitor->enter();
    const auto connector = spec ? spec->string() : std::nullopt;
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
  auto layout = properties ? entryOf(*properties, "layout-mode") : std::nullopt;
  constexpr std::uint32_t LOGICAL_LAYOUT = 1;
  const bool logicalLayout = layout && layout->uint32() == LOGICAL_LAYOUT;
  std::vector<RemoteInput::Monitor> monitors;
  for (; logical && logical->type() == DBUS_TYPE_STRUCT; logical->next()) {
    auto l = logical->enter();
    if (!l) continue;
    const auto x = l->int32(), y = l->int32();
    const auto scale = l->number();
    const auto transform = l->uint32();
    const auto primary = l->boolean();
    auto specs = l->enter();
    auto spec = specs ? specs->enter() : std::nullopt;
    const auto connector = spec ? spec->string() : std::nullopt;
    if (!x || !y || !scale || *scale <= 0 || !transform || !connector || !modes.count(*connector)) continue;
    Size size = modes[*connector];
    // A quarter turn either way stands the monitor on its side.
    if (*transform % 2 == 1) std::swap(size.width, size.height);
    const double divisor = logicalLayout ? *scale : 1.0;
    monitors.push_back({Rect::make(*x, *y, size.width / divisor, size.height / divisor), divisor, *connector, "",
                        primary.value_or(false)});
  }
  return monitors;
}

}  // namespace

std::unique_ptr<RemoteInput> RemoteInput::open() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  auto bus = dbus::Connection::openSessionBus();
  if (!bus) return nullptr;
  bus->setTimeout(2000);
  const auto session = dbus::Reader(bus->call(dbus::Message::call(
                                        {REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop"}, REMOTE_DESKTOP, "CreateSession")))
                           .string();
  if (!session) return nullptr;
  const auto sessionId =
      dbus::Reader(bus->call(dbus::Message::property({REMOTE_DESKTOP, *session}, RD_SESSION, "SessionId"))).string();
  if (!sessionId) return nullptr;
  // Absolute positions are measured on a stream of the monitor, which a
  // screen-cast session tied to the remote-desktop one gives.
  const auto cast = dbus::Reader(bus->call(std::move(
                                     dbus::Message::call({SCREEN_CAST, "/org/gnome/Mutter/ScreenCast"}, SCREEN_CAST,
                                                         "CreateSession")
                                         .addOptions({{"remote-desktop-session-id", *sessionId}}))))
                        .string();
  if (!cast) return nullptr;
  auto record = [&](const std::string& connector) {
    return dbus::Reader(bus->call(std::move(
                            dbus::Message::call({SCREEN_CAST, *cast}, SC_SESSION, "RecordMonitor").add(connector).addOptions({}))))
        .string();
  };
  // A stream for each monitor, so that a point on any of them is reached;
  // where the layout cannot be read, the primary monitor's alone, measured
  // from the layout's corner.
  std::vector<Monitor> monitors = monitorsOf(*bus);
  for (Monitor& m : monitors)
    if (const auto stream = record(m.connector)) m.stream = *stream;
  std::erase_if(monitors, [](const Monitor& m) { return m.stream.empty(); });
  if (monitors.empty()) {
    const auto stream = record("");
    if (!stream) return nullptr;
    monitors.push_back({Rect::make(0, 0, 1e9, 1e9), 1.0, "", *stream, true});
  }
  if (!bus->call(dbus::Message::call({REMOTE_DESKTOP, *session}, RD_SESSION, "Start")).ok()) return nullptr;
  return std::unique_ptr<RemoteInput>(new RemoteInput(std::move(bus), *session, std::move(monitors)));
}

const RemoteInput::Monitor& RemoteInput::monitorAt(Point p) const {
  for (const Monitor& m : monitors_)
    if (contains(m.area, p)) return m;
  // Past every monitor's edge (mutter keeps the pointer on them): the
  // nearest one.
  const Monitor* nearest = &monitors_.front();
  double best = 1e18;
  for (const Monitor& m : monitors_) {
    const double dx = std::max({m.area.origin.x - p.x, 0.0, p.x - m.area.maxX()});
    const double dy = std::max({m.area.origin.y - p.y, 0.0, p.y - m.area.maxY()});
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = &m;
    }
  }
  return *nearest;
}

RemoteInput::~RemoteInput() {
  (void)bus_->call(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "Stop"));
}

void RemoteInput::send(dbus::Message call) { (void)bus_->call(std::move(call)); }

void RemoteInput::move(Point to) {
  std::lock_guard lock(mutex_);
  // A monitor's stream measures from its corner, in its own pixels.
  const Monitor& m = monitorAt(to);
  send(std::move(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "NotifyPointerMotionAbsolute")
                     .add(m.stream)
                     .add((to.x - m.area.origin.x) * m.pixels)
                     .add((to.y - m.area.origin.y) * m.pixels)));
  pointer_ = to;
}

void RemoteInput::button(int number, bool down) {
  const std::int32_t code = number == 3 ? BTN_RIGHT : number == 2 ? BTN_MIDDLE : BTN_LEFT;
  std::lock_guard lock(mutex_);
  send(std::move(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "NotifyPointerButton").add(code).add(down)));
}

void RemoteInput::wheel(int clicks) {
  constexpr std::uint32_t VERTICAL = 0;
  std::lock_guard lock(mutex_);
  // The axis counts downwards.
  send(std::move(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "NotifyPointerAxisDiscrete")
                     .add(VERTICAL)
                     .add(static_cast<std::int32_t>(-clicks))));
}

void RemoteInput::key(std::uint32_t keysym, bool down) {
  std::lock_guard lock(mutex_);
  send(std::move(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "NotifyKeyboardKeysym").add(keysym).add(down)));
}

std::optional<Point> RemoteInput::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

}  // namespace vanu::platform::gnome
