#include "platform/gnome/remote_input.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <thread>

namespace vanu::platform::gnome {

namespace {

constexpr const char* REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* SCREEN_CAST = "org.gnome.Mutter.ScreenCast";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* SC_SESSION = "org.gnome.Mutter.ScreenCast.Session";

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
  std::vector<Monitor> monitors;
  for (const Layout::Monitor& m : monitorsOf(*bus).monitors)
    if (const auto stream = record(m.connector)) monitors.push_back({m, *stream});
  if (monitors.empty()) {
    const auto stream = record("");
    if (!stream) return nullptr;
    monitors.push_back({Layout::Monitor{Rect::make(0, 0, 1e9, 1e9), 1.0, 1.0, "", true}, *stream});
  }
  if (!bus->call(dbus::Message::call({REMOTE_DESKTOP, *session}, RD_SESSION, "Start")).ok()) return nullptr;
  return std::unique_ptr<RemoteInput>(new RemoteInput(std::move(bus), *session, std::move(monitors)));
}

const RemoteInput::Monitor& RemoteInput::monitorAt(Point p) const {
  for (const Monitor& m : monitors_)
    if (contains(m.place.area, p)) return m;
  // Past every monitor's edge (mutter keeps the pointer on them): the
  // nearest one.
  const Monitor* nearest = &monitors_.front();
  double best = 1e18;
  for (const Monitor& m : monitors_) {
    const Rect& a = m.place.area;
    const double dx = std::max({a.origin.x - p.x, 0.0, p.x - a.maxX()});
    const double dy = std::max({a.origin.y - p.y, 0.0, p.y - a.maxY()});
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
                     .add((to.x - m.place.area.origin.x) * m.place.pixels)
                     .add((to.y - m.place.area.origin.y) * m.place.pixels)));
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
