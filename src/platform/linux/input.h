// Synthetic input on an X11 display through the XTest extension: pointer
// moves, button presses, the wheel, keys with modifiers and text.
//
// The helper speaks in macOS virtual key codes and Quartz modifier flags;
// `keysymOfKeyCode` below is the one table that translates them. Command counts as Control here, so the
// select-all shortcut is Control-A. Text is typed character by character:
// a character the keyboard map lacks is typed through a spare key code
// given that character for the while, then given back.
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
#include <vector>

#include "platform/geometry.h"

namespace vanu::platform::x11 {

inline constexpr std::uint32_t XK_SHIFT_L = 0xffe1, XK_SHIFT_R = 0xffe2, XK_CONTROL_L = 0xffe3, XK_CONTROL_R = 0xffe4;

// The X keysym a peer's virtual key code stands for; none when unknown.
std::optional<std::uint32_t> keysymOfKeyCode(std::uint16_t keyCode);
// The keysym that types a character.
std::uint32_t keysymOfCharacter(char32_t c);
// The keysyms that type a text (UTF-16), a surrogate pair as one character.
std::vector<std::uint32_t> keysymsOfText(const std::u16string& text);
// The other way, for the tap: a peer's key code for a keysym.
std::optional<std::uint16_t> keyCodeOfKeysym(std::uint32_t keysym);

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

  // X key codes and their keysyms (first column), for the tap.
  std::optional<std::uint32_t> keysymOf(std::uint8_t keycode);

 private:
  explicit Input(xcb_connection_t* connection);
  void loadKeymap();
  // A key code and whether Shift is needed for the keysym; none when the
  // map lacks it.
  std::optional<std::pair<std::uint8_t, bool>> keycodeOf(std::uint32_t keysym) const;
  void fake(std::uint8_t type, std::uint8_t detail, std::int64_t userData);
  void typeKeysym(std::uint32_t keysym, std::int64_t userData);
  void note(bool key, std::uint32_t detail, std::int64_t userData);

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::uint8_t minKeycode_ = 8;
  std::uint8_t maxKeycode_ = 255;
  int perKeycode_ = 0;
  std::vector<std::uint32_t> keysyms_;  // perKeycode_ per key code from minKeycode_
  std::optional<std::uint8_t> spare_;   // a key code with no keysyms
  std::uint8_t shift_ = 0;
  std::uint8_t control_ = 0;
  std::deque<Posted> ledger_;
  std::mutex mutex_;
};

}  // namespace vanu::platform::x11
