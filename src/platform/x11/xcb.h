// Small pieces every XCB connection of the X11 backend uses.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vanu::platform::x11 {

// An XCB reply, freed with the C library's free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// A connection to the default display; null when it cannot be reached.
inline xcb_connection_t* connectDisplay(int& screen) {
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}

// The root window of a screen of the connection.
inline xcb_window_t rootOf(xcb_connection_t* c, int screen) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  return it.rem ? it.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace vanu::platform::x11
