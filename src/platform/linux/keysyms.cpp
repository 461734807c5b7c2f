#include "platform/linux/keysyms.h"

#include <xkbcommon/xkbcommon.h>

namespace vanu::platform::keysyms {

namespace {

// The peer's virtual key codes, the XKB names of the positions they name,
// and what those keys type on a US keyboard.
struct KeyRow {
  std::uint16_t keyCode;
  const char* name;
  std::uint32_t keysym;
};

constexpr KeyRow KEY_TABLE[] = {
    {0, "AC01", 'a'},     {1, "AC02", 's'},     {2, "AC03", 'd'},     {3, "AC04", 'f'},     {4, "AC06", 'h'},
    {5, "AC05", 'g'},     {6, "AB01", 'z'},     {7, "AB02", 'x'},     {8, "AB03", 'c'},     {9, "AB04", 'v'},
    {11, "AB05", 'b'},    {12, "AD01", 'q'},    {13, "AD02", 'w'},    {14, "AD03", 'e'},    {15, "AD04", 'r'},
    {16, "AD06", 'y'},    {17, "AD05", 't'},    {18, "AE01", '1'},    {19, "AE02", '2'},    {20, "AE03", '3'},
    {21, "AE04", '4'},    {22, "AE06", '6'},    {23, "AE05", '5'},    {24, "AE12", '='},    {25, "AE09", '9'},
    {26, "AE07", '7'},    {27, "AE11", '-'},    {28, "AE08", '8'},    {29, "AE10", '0'},    {30, "AD12", ']'},
    {31, "AD09", 'o'},    {32, "AD07", 'u'},    {33, "AD11", '['},    {34, "AD08", 'i'},    {35, "AD10", 'p'},
    {37, "AC09", 'l'},    {38, "AC07", 'j'},    {39, "AC11", '\''},   {40, "AC08", 'k'},    {41, "AC10", ';'},
    {42, "BKSL", '\\'},   {43, "AB08", ','},    {44, "AB10", '/'},    {45, "AB06", 'n'},    {46, "AB07", 'm'},
    {47, "AB09", '.'},    {49, "SPCE", ' '},    {50, "TLDE", '`'},
    {36, "RTRN", 0xff0d},   // Return
    {48, "TAB", 0xff09},    // Tab
    {51, "BKSP", 0xff08},   // Delete: BackSpace
    {53, "ESC", 0xff1b},    // Escape
    {76, "KPEN", 0xff8d},   // keypad Enter
    {115, "HOME", 0xff50},  // Home
    {116, "PGUP", 0xff55},  // Page Up
    {117, "DELE", 0xffff},  // forward Delete
    {119, "END", 0xff57},   // End
    {121, "PGDN", 0xff56},  // Page Down
    {123, "LEFT", 0xff51},  // Left
    {124, "RGHT", 0xff53},  // Right
    {125, "DOWN", 0xff54},  // Down
    {126, "UP", 0xff52},    // Up
    {122, "FK01", 0xffbe},  {120, "FK02", 0xffbf}, {99, "FK03", 0xffc0},  {118, "FK04", 0xffc1},
    {96, "FK05", 0xffc2},   {97, "FK06", 0xffc3},  // F1–F6
};

const KeyRow* rowOf(std::uint16_t keyCode) {
  for (const KeyRow& row : KEY_TABLE)
    if (row.keyCode == keyCode) return &row;
  return nullptr;
}

}  // namespace

// The keysym that types a character: the one keyboard layouts name it by
// where there is one (the euro sign is EuroSign, 0x20ac, on a German
// keyboard, not U+20AC), else the keysym set aside for it in Unicode's
// range; line ends and tabs as their keys.
std::uint32_t keysymOfCharacter(char32_t c) {
  if (c == U'\n' || c == U'\r') return 0xff0d;
  if (c == U'\t') return 0xff09;
  if (const xkb_keysym_t named = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)); named != XKB_KEY_NoSymbol)
    return named;
  return 0x01000000 | static_cast<std::uint32_t>(c);
}

std::uint32_t unicodeKeysymOf(std::uint32_t keysym) {
  const std::uint32_t c = xkb_keysym_to_utf32(keysym);
  return c ? 0x01000000 | c : keysym;
}

std::vector<std::uint32_t> keysymsOfText(const std::u16string& text) {
  std::vector<std::uint32_t> keysyms;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A surrogate pair is one character.
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    }
    keysyms.push_back(keysymOfCharacter(c));
  }
  return keysyms;
}

std::optional<std::uint32_t> keysymOfKeyCode(std::uint16_t keyCode) {
  const KeyRow* row = rowOf(keyCode);
  return row ? std::optional(row->keysym) : std::nullopt;
}

const char* keyNameOfKeyCode(std::uint16_t keyCode) {
  const KeyRow* row = rowOf(keyCode);
  return row ? row->name : nullptr;
}

std::optional<std::uint16_t> keyCodeOfKeyName(std::string_view name) {
  for (const KeyRow& row : KEY_TABLE)
    if (name == row.name) return row.keyCode;
  return std::nullopt;
}

}  // namespace vanu::platform::keysyms
