/*
 * Asks the X server that $DISPLAY names which processes own the windows listed on its root window.
 * Opening connects and looks up two atoms once; each query then reads the list, asks every listed
 * window for its process id and gathers the ids in a set. A connection already broken when a query
 * starts gives none, while a missing atom or list gives an empty set.
 */
#include "platform/kde/xwayland.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vanu::platform::kde {

namespace {

// Counted in 32-bit units, one per window, so windows past the 4096th are left out.
constexpr std::uint32_t MAX_CLIENTS = 4096;

// XCB allocates replies with malloc, so they need free, not delete.
template <typename T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freed<T>>;

// The 1 asks only for an existing atom; an unknown name gives XCB_ATOM_NONE, as does a failed
// request.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

std::unique_ptr<Xwayland> Xwayland::open() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    // Even a failed xcb_connect returns an object that must be released.
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<Xwayland>(new Xwayland(c));
}

Xwayland::Xwayland(xcb_connection_t* connection)
    : connection_(connection), clientList_(atom(connection, "_NET_CLIENT_LIST")), wmPid_(atom(connection, "_NET_WM_PID")) {}

Xwayland::~Xwayland() { xcb_disconnect(connection_); }

std::optional<std::set<int>> Xwayland::clientProcesses() {
  if (xcb_connection_has_error(connection_)) return std::nullopt;
  std::set<int> pids;
  if (clientList_ == XCB_ATOM_NONE || wmPid_ == XCB_ATOM_NONE) return pids;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  if (!screen) return pids;
  const Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, screen->root, clientList_, XCB_ATOM_WINDOW, 0, MAX_CLIENTS),
      nullptr));
  if (!list || list->format != 32 || list->type != XCB_ATOM_WINDOW) return pids;
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  // The length is in bytes: 12 bytes make three windows.
  const int count = xcb_get_property_value_length(list.get()) / 4;
  // Every window's process asked at once, then read.
  std::vector<xcb_get_property_cookie_t> asked;
  for (int i = 0; i < count; ++i)
    asked.push_back(xcb_get_property(connection_, 0, windows[i], wmPid_, XCB_ATOM_CARDINAL, 0, 1));
  for (const auto& cookie : asked) {
    const Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(connection_, cookie, nullptr));
    // A window closed meanwhile gives no reply, and one without the property has format 0; both
    // are skipped.
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4) {
      const std::uint32_t value = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
      if (value > 0 && value <= static_cast<std::uint32_t>(INT32_MAX)) pids.insert(static_cast<int>(value));
    }
  }
  return pids;
}

}  // namespace vanu::platform::kde
