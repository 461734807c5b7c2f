// Real input on GNOME's Wayland session through mutter's remote-desktop
// interface, the one GNOME's own remote desktop service uses: pointer
// moves to absolute positions (measured on a screen-cast stream of the
// monitor under the point, one for each monitor), buttons, the wheel and
// keys by keysym. A
// Wayland compositor takes no input posted to one client, so there is no
// way to send keys to a process in the background.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/gnome/monitors.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/dbus/dbus.h"

namespace vanu::platform::gnome {

class RemoteInput final : public KeysymInput {
 public:
  // None when mutter offers no remote-desktop session.
  static std::unique_ptr<RemoteInput> open();
  ~RemoteInput() override;
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  void move(Point to) override;
  void button(int number, bool down) override;
  void wheel(int clicks) override;
  void key(std::uint32_t keysym, bool down) override;
  std::optional<Point> pointer() override;

  // A monitor as input reaches it: its place in mutter's layout and its
  // screen-cast stream.
  struct Monitor {
    Layout::Monitor place;
    std::string stream;
  };

 private:
  explicit RemoteInput(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}
  // A remote-desktop session with a stream of each monitor; false, and
  // nothing kept, where mutter refuses.
  bool start();
  void stop();
  // The monitors read again, and a new session where they changed.
  void followLayout();
  // A call of the session's, its arguments added by `arguments`.
  template <typename Arguments>
  void notify(const char* method, Arguments arguments);
  // The monitor a point lies on, else the nearest.
  const Monitor& monitorAt(Point p) const;

  std::unique_ptr<dbus::Connection> bus_;  // the session lives as long as this connection
  std::string session_;            // empty when a new one was refused
  std::vector<Monitor> monitors_;  // at least one
  std::optional<Point> pointer_;
  std::mutex mutex_;
};

}  // namespace vanu::platform::gnome
