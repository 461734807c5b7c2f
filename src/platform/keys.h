// The keys the helper names, as macOS virtual key codes: the one vocabulary
// of keys above the platform layer and in the simulated desktop. A backend
// on another system translates them at its own edge (linux/input.cpp holds
// the whole table for X11). Constants only; any thread.
#pragma once

#include <cstdint>

namespace vanu::platform {

inline constexpr std::uint16_t KEY_A = 0;  // with Command: select all
inline constexpr std::uint16_t KEY_RETURN = 36;
inline constexpr std::uint16_t KEY_TAB = 48;
inline constexpr std::uint16_t KEY_DELETE = 51;  // backspace
inline constexpr std::uint16_t KEY_ESCAPE = 53;
inline constexpr std::uint16_t KEY_KEYPAD_ENTER = 76;
inline constexpr std::uint16_t KEY_HOME = 115;
inline constexpr std::uint16_t KEY_DOWN = 125;
inline constexpr std::uint16_t KEY_UP = 126;

}  // namespace vanu::platform
