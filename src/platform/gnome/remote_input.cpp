#include "platform/gnome/remote_input.h"

#include <linux/input-event-codes.h>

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
  const auto stream = dbus::Reader(bus->call(std::move(
                                       dbus::Message::call({SCREEN_CAST, *cast}, SC_SESSION, "RecordMonitor").add("").addOptions({}))))
                          .string();
  if (!stream) return nullptr;
  if (!bus->call(dbus::Message::call({REMOTE_DESKTOP, *session}, RD_SESSION, "Start")).ok()) return nullptr;
  return std::unique_ptr<RemoteInput>(new RemoteInput(std::move(bus), *session, *stream));
}

RemoteInput::~RemoteInput() {
  (void)bus_->call(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "Stop"));
}

void RemoteInput::send(dbus::Message call) { (void)bus_->call(std::move(call)); }

void RemoteInput::move(Point to) {
  std::lock_guard lock(mutex_);
  send(std::move(dbus::Message::call({REMOTE_DESKTOP, session_}, RD_SESSION, "NotifyPointerMotionAbsolute")
                     .add(stream_)
                     .add(to.x)
                     .add(to.y)));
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
