// The X server's keyboard as it is now, through XKB: its keymap with every
// group (layout) and level, the group in effect and the modifiers locked.
// People switch layouts during the day, and a character comes from another
// key on each (a German layout swaps "y" and "z" and puts "@" on AltGr-Q),
// so the keymap is taken in anew whenever the server announces a change,
// and the group and locks are read before every use.
//
// Not thread-safe: its owner (`Input`) calls it under its own lock, on the
// connection it was opened with.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace vanu::platform::x11 {

// One press that types a keysym: the key, and the modifier keys held
// around it (pressed in order, released in reverse).
struct Stroke {
  std::uint8_t keycode = 0;
  std::vector<std::uint8_t> modifiers;
  // The core event state of such a press: the modifiers and the group.
  std::uint16_t state = 0;
};

class Keyboard {
 public:
  // None when the server offers no XKB.
  static std::unique_ptr<Keyboard> open(xcb_connection_t* connection);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Takes in every change of the keymap announced so far and reads the
  // group and modifiers in effect: one round trip. `ignoreKeys` are keys
  // whose map only the caller changed (borrowed spare keys): a change of
  // one of those alone is no reason to read the whole keymap again.
  void refresh(const std::vector<std::uint8_t>& ignoreKeys = {});
  // Takes in announced changes of the keymap, without a round trip.
  void takeEvents(const std::vector<std::uint8_t>& ignoreKeys = {});

  // The press that types `keysym` in the group in effect, with the fewest
  // modifiers (Shift, the third and fifth levels' shifts; never Control
  // or Alt), as the locked modifiers (Caps Lock) leave it; none when the
  // group has no key for it.
  std::optional<Stroke> strokeOf(std::uint32_t keysym) const;
  // The key at a position, by its XKB name ("AC01"); none when the
  // keymap has no such key.
  std::optional<std::uint8_t> keyNamed(const char* name) const;
  // The XKB name of a key's position; none when unnamed.
  std::optional<std::string> nameOf(std::uint8_t keycode) const;
  // What the key types alone in the group in effect; none when nothing.
  std::optional<std::uint32_t> keysymOf(std::uint8_t keycode) const;
  // The first key whose first level is `keysym` (Shift_L, Control_L).
  std::optional<std::uint8_t> keyOfFirstLevel(std::uint32_t keysym) const;
  // Up to `count` key codes, from `highest` down, that type nothing in any
  // group; fewer when the keymap uses the others.
  std::vector<std::uint8_t> unusedKeys(std::uint8_t highest, size_t count) const;
  // The core event state of the group in effect, without modifiers.
  std::uint16_t groupState() const;

 private:
  Keyboard(xcb_connection_t* connection, std::uint8_t firstEvent, std::int32_t device);
  bool loadKeymap();
  void loadModifierKeys();

  xcb_connection_t* connection_;
  std::uint8_t firstEvent_;
  std::int32_t device_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* scratch_ = nullptr;  // for trying a press: never the server's state
  std::uint32_t group_ = 0;
  std::uint32_t lockedModifiers_ = 0;
  // For each of the eight core modifiers, a key that sets it while held;
  // only the shifts of levels are pressed.
  std::array<std::optional<std::uint8_t>, 8> modifierKeys_{};
};

}  // namespace vanu::platform::x11
