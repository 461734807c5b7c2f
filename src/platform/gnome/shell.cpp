#include "platform/gnome/shell.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/gnome/monitors.h"

namespace vanu::platform::gnome {

namespace {

using nlohmann::json;

const dbus::Ref EXTENSION{"org.vanu.Helper1", "/org/vanu/Helper1"};
constexpr const char* INTERFACE = "org.vanu.Helper1";
// A picture of a large window takes the shell a moment to encode.
constexpr int CALL_TIMEOUT_MS = 5000;

// Mutter's window types (MetaWindowType), by number.
WindowKind kindOf(int type) {
  switch (type) {
    case 0:  // normal
      return WindowKind::normal;
    case 1:
      return WindowKind::desktop;
    case 2:
      return WindowKind::dock;
    case 3:  // dialog
    case 4:  // modal dialog
      return WindowKind::dialog;
    case 5:  // toolbar
    case 7:  // utility
      return WindowKind::utility;
    case 6:   // menu
    case 9:   // drop-down menu
    case 10:  // pop-up menu
    case 13:  // combo
      return WindowKind::menu;
    case 11:
      return WindowKind::tooltip;
    case 12:
      return WindowKind::notification;
    default:
      return WindowKind::other;
  }
}

}  // namespace

std::vector<TopLevel> topLevelsOf(const std::string& text) {
  std::vector<TopLevel> list;
  const json windows = json::parse(text, nullptr, false);
  if (!windows.is_array()) return list;
  for (const json& w : windows) {
    if (!w.is_object()) continue;
    const json id = w.value("id", json());
    // The protocol's window numbers are 32 bits; mutter's ids fit them
    // until some four billion windows have been made.
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) continue;
    auto t = topLevelOf(w);
    if (!t) continue;
    t->id = static_cast<std::uint32_t>(id.get<std::uint64_t>());
    t->kind = kindOf(w.value("type", json()).is_number_integer() ? w["type"].get<int>() : -1);
    list.push_back(std::move(*t));
  }
  return list;
}

std::unique_ptr<Shell> Shell::open() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  auto bus = dbus::Connection::openSessionBus();
  if (!bus) return nullptr;
  bus->setTimeout(CALL_TIMEOUT_MS);
  std::unique_ptr<Shell> shell(new Shell(std::move(bus)));
  // The extension must be there, and must take the helper for the helper.
  if (!shell->call(dbus::Message::call(EXTENSION, INTERFACE, "Windows")).ok()) return nullptr;
  return shell;
}

dbus::Message Shell::call(dbus::Message request) {
  std::lock_guard lock(mutex_);
  return bus_->call(std::move(request));
}

std::vector<TopLevel> Shell::windows() {
  const auto text = dbus::Reader(call(dbus::Message::call(EXTENSION, INTERFACE, "Windows"))).string();
  if (!text) return {};
  std::vector<TopLevel> list = topLevelsOf(*text);
  if (list.empty()) return list;
  Layout layout;
  {
    std::lock_guard lock(mutex_);
    layout = monitorsOf(*bus_);
  }
  for (TopLevel& t : list) {
    const Point centre{t.frame.midX(), t.frame.midY()};
    // A Wayland client measures in its monitor's scale where mutter lays
    // the monitors out in pixels.
    if (t.relativeExtents) t.clientScale = layout.clientScaleAt(centre);
    t.pixelScale = layout.pixelsAt(centre);
  }
  return list;
}

std::optional<std::uint32_t> Shell::activeWindow() {
  for (const TopLevel& t : windows())
    if (t.focused) return t.id;
  return std::nullopt;
}

void Shell::activate(std::uint32_t window) {
  (void)call(std::move(dbus::Message::call(EXTENSION, INTERFACE, "Activate").add(std::uint64_t{window})));
}

std::optional<std::vector<std::uint8_t>> Shell::picture(std::uint32_t window, std::string& error) {
  const dbus::Message reply = call(std::move(dbus::Message::call(EXTENSION, INTERFACE, "Picture").add(std::uint64_t{window})));
  if (!reply.ok()) {
    error = "the shell gave no picture of the window";
    return std::nullopt;
  }
  auto png = dbus::Reader(reply).bytes();
  if (!png || png->empty()) error = "the shell's picture was empty";
  return png;
}

std::optional<std::chrono::milliseconds> Shell::idleTime() {
  const auto ms = dbus::Reader(call(dbus::Message::call({"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core"},
                                                        "org.gnome.Mutter.IdleMonitor", "GetIdletime")))
                      .uint64();
  if (!ms || *ms > 1000ULL * 3600 * 24 * 365) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

}  // namespace vanu::platform::gnome
