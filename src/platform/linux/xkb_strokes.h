// Which key, with which level shifts held, types a keysym in a keymap as
// XKB describes it: the same question on X11 (the server's keymap) and on
// Wayland (the one the compositor hands its clients).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct xkb_keymap;
struct xkb_state;

namespace vanu::platform::keysyms {

// The press: the key, the modifier keys held around it (pressed in order,
// released in reverse), and the modifiers it is typed with.
struct XkbStroke {
  std::uint32_t keycode = 0;
  std::vector<std::uint32_t> modifiers;
  std::uint32_t mask = 0;
};

// The keyboard as it is now: its keymap, the group in effect, the locked
// modifiers (Caps Lock), and for each of the eight core modifiers a key that
// sets it while held. `scratch` is a state of the keymap's own for trying
// presses, never the keyboard's.
struct XkbKeyboard {
  xkb_keymap* keymap = nullptr;
  xkb_state* scratch = nullptr;
  std::uint32_t group = 0;
  std::uint32_t locked = 0;
  std::array<std::optional<std::uint32_t>, 8> modifierKeys{};
};

// Keys that shift a level while held. Lock keys (Caps Lock, Num Lock) are
// in the modifier map too, but pressing one would change the person's
// keyboard for good.
bool shiftsALevel(std::uint32_t keysym);

// The press that types `keysym` in the group in effect with the fewest
// modifiers (Shift, the third and fifth levels' shifts; never Control or
// Alt), as the locked modifiers leave it, among key codes up to
// `highest`; none when the group has no key for it.
std::optional<XkbStroke> strokeIn(const XkbKeyboard& keyboard, std::uint32_t keysym, std::uint32_t highest);

}  // namespace vanu::platform::keysyms
