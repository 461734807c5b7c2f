// GNOME Shell on Wayland, through the helper's own extension: the windows
// the compositor manages (front to back, with their frame and buffer
// rectangles and the focus), bringing one forward, and a picture of one.
// The extension answers the helper's executable only (see its source in
// extension/). One connection to the session bus, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/dbus.h"
#include "platform/linux/top_levels.h"

namespace vanu::platform::gnome {

class Shell final : public TopLevels {
 public:
  // None when the session bus or the extension does not answer.
  static std::unique_ptr<Shell> open();

  std::vector<TopLevel> windows() override;
  std::optional<std::uint32_t> activeWindow() override;
  void activate(std::uint32_t window) override;

  // The window's buffer (its frame and the shadows around it) as PNG
  // bytes; none with the reason in `error`.
  std::optional<std::vector<std::uint8_t>> picture(std::uint32_t window, std::string& error);
  // How long no input has come, from mutter's idle monitor (the helper's
  // own input included).
  std::optional<std::chrono::milliseconds> idleTime();

 private:
  explicit Shell(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}
  dbus::Message call(dbus::Message request);

  std::unique_ptr<dbus::Connection> bus_;
  std::mutex mutex_;
};

// The windows as the extension lists them (its JSON), for the tests too.
std::vector<TopLevel> topLevelsOf(const std::string& json);

}  // namespace vanu::platform::gnome
