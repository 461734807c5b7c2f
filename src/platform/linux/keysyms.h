// Keys as the helper's peers name them and as X keysyms name them, for
// every backend: the peer speaks in macOS virtual key codes, each naming a
// position on the keyboard; X11, mutter and KWin take keysyms or the XKB
// names of positions. This table is the one place that translates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanu::platform::keysyms {

inline constexpr std::uint32_t XK_SHIFT_L = 0xffe1, XK_SHIFT_R = 0xffe2, XK_CONTROL_L = 0xffe3, XK_CONTROL_R = 0xffe4;
inline constexpr std::uint32_t XK_ISO_LEVEL3_SHIFT = 0xfe03, XK_ISO_LEVEL5_SHIFT = 0xfe11;

// The X keysym a peer's virtual key code stands for on a US keyboard;
// none when unknown.
std::optional<std::uint32_t> keysymOfKeyCode(std::uint16_t keyCode);
// The XKB name of the position a peer's virtual key code names ("AC01");
// none when unknown.
const char* keyNameOfKeyCode(std::uint16_t keyCode);
// The keysym that types a character.
std::uint32_t keysymOfCharacter(char32_t c);
// The keysym of a character in Unicode's range, for a keysym that stands for
// a character; the keysym itself otherwise.
std::uint32_t unicodeKeysymOf(std::uint32_t keysym);
// The keysyms that type a text (UTF-16), a surrogate pair as one character.
std::vector<std::uint32_t> keysymsOfText(const std::u16string& text);
// The other way, for the tap: a peer's key code for a position.
std::optional<std::uint16_t> keyCodeOfKeyName(std::string_view name);

}  // namespace vanu::platform::keysyms
