// Synthetic input on an X11 display through the XTest extension: pointer
// moves, button presses, the wheel, keys with modifiers and text.
//
// The helper speaks in macOS virtual key codes and Quartz modifier flags;
// the table in input.cpp translates them. A virtual key code names a
// position on the keyboard, as on a Mac: the code of a US keyboard's "Z"
// types "y" on a German layout. A shortcut (Command, which counts as
// Control here) goes by its letter, as toolkits match shortcuts, so
// select-all is Control and whichever key types "a" on the layout in use.
// Text is typed character by character, each with the key and the shift
// of level that make it on the layout in use (`Keyboard`); a character the
// layout lacks is typed through a spare key code given that character for
// the while, then given back.
//
// Every posted press is written in a ledger first, so that the person's own
// presses can be told from the helper's when the event tap sees them: X
// events carry no data of their sender.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/x11/keyboard.h"

namespace vanu::platform::x11 {

// A press the helper posted: an X key code, or a pointer button, and the
// user data its event carried.
struct Posted {
  bool key = false;
  std::uint32_t detail = 0;
  std::int64_t userData = 0;
  std::chrono::steady_clock::time_point at;
};

class Input {
 public:
  // None when the display cannot be reached or offers no XTest.
  static std::unique_ptr<Input> open();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Each press is written in the ledger with `userData`.
  void move(Point to);
  // Button 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 left/right.
  void button(int number, bool down, std::int64_t userData);
  // A key by the peer's key code; modifiers from the peer's flags are held
  // around a press and let go after the release.
  void key(std::uint16_t keyCode, bool down, std::uint64_t flags, std::int64_t userData);
  // Presses and releases the keys that type `text` (UTF-16).
  void type(const std::u16string& text, std::int64_t userData);

  // A key event sent to one window rather than posted as input; toolkits
  // may ignore such events. Text of one character, or else the key code.
  void send(xcb_window_t window, std::uint16_t keyCode, const std::u16string& text, bool down);

  std::optional<Point> pointer();
  void warp(Point to);

  // Takes the ledger entry that matches a press the tap saw, if one does:
  // the same key code or button, posted within the last second and not yet
  // taken. Older entries are dropped.
  std::optional<Posted> takePosted(bool key, std::uint32_t detail);

  // For the tap: what an X key code types alone on the layout in use, and
  // the peer's key code of its position.
  std::optional<std::uint32_t> keysymOf(std::uint8_t keycode);
  std::optional<std::uint16_t> peerKeyCodeOf(std::uint8_t keycode);

 private:
  explicit Input(xcb_connection_t* connection);
  // The X key code a peer's key code presses: a shortcut's letter where
  // the layout has it, else the position.
  std::optional<std::uint8_t> keycodeFor(std::uint16_t keyCode, bool shortcut) const;
  void fake(std::uint8_t type, std::uint8_t detail, std::int64_t userData);
  void stroke(const Stroke& stroke, std::int64_t userData);
  // Gives a spare key `keysym` (0: nothing) in the core map.
  void lend(std::uint8_t keycode, std::uint32_t keysym);
  // Waits until a changed map is in place and applications have had a
  // moment to take it in.
  void settleMapping();
  void note(bool key, std::uint32_t detail, std::int64_t userData);

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::uint8_t maxKeycode_ = 255;
  int perKeycode_ = 0;                 // keysyms per key code in the core map
  std::unique_ptr<Keyboard> keyboard_;  // none without XKB: no keys then
  std::deque<Posted> ledger_;
  std::mutex mutex_;
};

}  // namespace vanu::platform::x11
