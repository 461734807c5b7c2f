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
  std::unique_ptr<RemoteInput> input(new RemoteInput(std::move(bus)));
  if (!input->start()) return nullptr;
  return input;
}

bool RemoteInput::start() {
  const auto session = dbus::Reader(bus_->call(dbus::Message::call(
                                        {REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop"}, REMOTE_DESKTOP, "CreateSession")))
                           .string();
  if (!session) return false;
  const auto sessionId =
      dbus::Reader(bus_->call(dbus::Message::property({REMOTE_DESKTOP, *session}, RD_SESSION, "SessionId"))).string();
  if (!sessionId) return false;
  // Absolute positions are measured on a stream of the monitor, which a
  // screen-cast session tied to the remote-desktop one gives.
  const auto cast = dbus::Reader(bus_->call(std::move(
                                     dbus::Message::call({SCREEN_CAST, "/org/gnome/Mutter/ScreenCast"}, SCREEN_CAST,
                                                         "CreateSession")
                                         .addOptions({{"remote-desktop-session-id", *sessionId}}))))
                        .string();
  if (!cast) return false;
  auto record = [&](const std::string& connector) {
    return dbus::Reader(bus_->call(std::move(
                            dbus::Message::call({SCREEN_CAST, *cast}, SC_SESSION, "RecordMonitor").add(connector).addOptions(std::map<std::string, std::string>{}))))
        .string();
  };
  // A stream for each monitor, so that a point on any of them is reached;
  // where the layout cannot be read, the primary monitor's alone, measured
  // from the layout's corner.
  std::vector<Monitor> monitors;
  for (const Layout::Monitor& m : monitorsOf(*bus_).monitors)
    if (const auto stream = record(m.connector)) monitors.push_back({m, *stream});
  if (monitors.empty()) {
    const auto stream = record("");
    if (!stream) return false;
    monitors.push_back({Layout::Monitor{Rect::make(0, 0, 1e9, 1e9), 1.0, 1.0, "", true}, *stream});
  }
  if (!bus_->call(dbus::Message::call({REMOTE_DESKTOP, *session}, RD_SESSION, "Start")).ok()) return false;
  session_ = *session;
  monitors_ = std::move(monitors);
  return true;
}

void RemoteInput::followLayout() {
  const Layout now = monitorsOf(*bus_);
  if (now.monitors.empty()) return;  // unread: the streams as they were
  auto same = [](const Layout::Monitor& a, const Layout::Monitor& b) {
    return a.connector == b.connector && a.area == b.area && a.pixels == b.pixels;
  };
  if (std::equal(now.monitors.begin(), now.monitors.end(), monitors_.begin(), monitors_.end(),
                 [&](const Layout::Monitor& m, const Monitor& had) { return same(m, had.place); }))
    return;
  // Mutter ends a screen cast whose monitor it laid out again, and the
  // remote-desktop session with it: a new one takes its place.
  stop();
  if (!start()) session_.clear();
}

void RemoteInput::stop() {
  if (!session_.empty()) (void)bus_->call(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "Stop"));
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

RemoteInput::~RemoteInput() { stop(); }

template <typename Arguments>
void RemoteInput::notify(const char* method, Arguments arguments) {
  // Without a session the input goes nowhere, and what it was meant to do
  // is not seen done.
  if (session_.empty()) return;
  dbus::Message call = dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, method);
  arguments(call);
  (void)bus_->call(std::move(call));
}

void RemoteInput::move(Point to) {
  std::lock_guard lock(mutex_);
  // Monitors come, go and move while the helper runs (a laptop docked).
  followLayout();
  // A monitor's stream measures from its corner, in its own pixels.
  const Monitor& m = monitorAt(to);
  notify("NotifyPointerMotionAbsolute", [&](dbus::Message& call) {
    call.add(m.stream).add((to.x - m.place.area.origin.x) * m.place.pixels).add((to.y - m.place.area.origin.y) * m.place.pixels);
  });
  pointer_ = to;
}

void RemoteInput::button(int number, bool down) {
  const std::int32_t code = number == 3 ? BTN_RIGHT : number == 2 ? BTN_MIDDLE : BTN_LEFT;
  std::lock_guard lock(mutex_);
  notify("NotifyPointerButton", [&](dbus::Message& call) { call.add(code).add(down); });
}

void RemoteInput::wheel(int clicks) {
  constexpr std::uint32_t VERTICAL = 0;
  std::lock_guard lock(mutex_);
  // The axis counts downwards.
  notify("NotifyPointerAxisDiscrete", [&](dbus::Message& call) { call.add(VERTICAL).add(static_cast<std::int32_t>(-clicks)); });
}

void RemoteInput::key(std::uint32_t keysym, bool down) {
  std::lock_guard lock(mutex_);
  notify("NotifyKeyboardKeysym", [&](dbus::Message& call) { call.add(keysym).add(down); });
}

std::optional<Point> RemoteInput::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

}  // namespace vanu::platform::gnome
