#include "platform/linux/input.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/linux/xcb.h"
#include "platform/window_server.h"

namespace vanu::platform::x11 {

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

// How long applications are given to take in a changed map, before a key
// of it is pressed and before a borrowed key is taken back: they read the
// new map from the notice that comes with the change, and a busy one reads
// it late.
constexpr auto SPARE_SETTLE = std::chrono::milliseconds(80);
constexpr auto LEDGER_WINDOW = std::chrono::seconds(1);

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

std::unique_ptr<Input> Input::open() {
  int screen = 0;
  xcb_connection_t* c = connectDisplay(screen);
  if (!c) return nullptr;
  const auto* ext = xcb_get_extension_data(c, &xcb_test_id);
  if (!ext || !ext->present) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<Input> input(new Input(c));
  const xcb_setup_t* setup = xcb_get_setup(c);
  input->root_ = rootOf(c, screen);
  input->maxKeycode_ = setup->max_keycode;
  if (auto map = reply(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, 1), nullptr)))
    input->perKeycode_ = map->keysyms_per_keycode;
  input->keyboard_ = Keyboard::open(c);
  return input;
}

Input::Input(xcb_connection_t* connection) : connection_(connection) {}

Input::~Input() {
  keyboard_.reset();
  xcb_disconnect(connection_);
}

std::optional<std::uint8_t> Input::keycodeFor(std::uint16_t keyCode, bool shortcut) const {
  const KeyRow* row = rowOf(keyCode);
  if (!row || !keyboard_) return std::nullopt;
  if (shortcut)
    if (const auto letter = keyboard_->strokeOf(row->keysym); letter && letter->modifiers.empty())
      return letter->keycode;
  return keyboard_->keyNamed(row->name);
}

std::optional<std::uint32_t> Input::keysymOf(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  if (!keyboard_) return std::nullopt;
  keyboard_->takeEvents();
  return keyboard_->keysymOf(keycode);
}

std::optional<std::uint16_t> Input::peerKeyCodeOf(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  if (!keyboard_) return std::nullopt;
  const auto name = keyboard_->nameOf(keycode);
  return name ? keyCodeOfKeyName(*name) : std::nullopt;
}

void Input::note(bool key, std::uint32_t detail, std::int64_t userData) {
  const auto now = std::chrono::steady_clock::now();
  while (!ledger_.empty() && now - ledger_.front().at > LEDGER_WINDOW) ledger_.pop_front();
  ledger_.push_back(Posted{key, detail, userData, now});
}

std::optional<Posted> Input::takePosted(bool key, std::uint32_t detail) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  while (!ledger_.empty() && now - ledger_.front().at > LEDGER_WINDOW) ledger_.pop_front();
  const auto it = std::find_if(ledger_.begin(), ledger_.end(),
                               [&](const Posted& p) { return p.key == key && p.detail == detail; });
  if (it == ledger_.end()) return std::nullopt;
  const Posted found = *it;
  ledger_.erase(it);
  return found;
}

void Input::fake(std::uint8_t type, std::uint8_t detail, std::int64_t userData) {
  if (type == XCB_KEY_PRESS) note(true, detail, userData);
  if (type == XCB_BUTTON_PRESS) note(false, detail, userData);
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void Input::move(Point to) {
  std::lock_guard lock(mutex_);
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                      static_cast<std::int16_t>(std::lround(to.x)), static_cast<std::int16_t>(std::lround(to.y)), 0);
  xcb_flush(connection_);
}

void Input::button(int number, bool down, std::int64_t userData) {
  if (number < 1 || number > 9) return;
  std::lock_guard lock(mutex_);
  fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(number), userData);
  xcb_flush(connection_);
}

void Input::key(std::uint16_t keyCode, bool down, std::uint64_t flags, std::int64_t userData) {
  std::lock_guard lock(mutex_);
  if (!keyboard_) return;
  keyboard_->refresh();
  const bool shift = (flags & kCGEventFlagMaskShift) != 0;
  const bool control = (flags & (kCGEventFlagMaskControl | kCGEventFlagMaskCommand)) != 0;
  const auto code = keycodeFor(keyCode, control);
  if (!code) return;
  // 0 where the modifier is not held: no key has that code.
  const std::uint8_t shiftKey = shift ? keyboard_->keyOfFirstLevel(XK_SHIFT_L).value_or(0) : 0;
  const std::uint8_t controlKey = control ? keyboard_->keyOfFirstLevel(XK_CONTROL_L).value_or(0) : 0;
  if (down) {
    if (shiftKey) fake(XCB_KEY_PRESS, shiftKey, userData);
    if (controlKey) fake(XCB_KEY_PRESS, controlKey, userData);
    fake(XCB_KEY_PRESS, *code, userData);
  } else {
    fake(XCB_KEY_RELEASE, *code, userData);
    if (controlKey) fake(XCB_KEY_RELEASE, controlKey, userData);
    if (shiftKey) fake(XCB_KEY_RELEASE, shiftKey, userData);
  }
  xcb_flush(connection_);
}

void Input::stroke(const Stroke& stroke, std::int64_t userData) {
  for (const std::uint8_t modifier : stroke.modifiers) fake(XCB_KEY_PRESS, modifier, userData);
  fake(XCB_KEY_PRESS, stroke.keycode, userData);
  fake(XCB_KEY_RELEASE, stroke.keycode, userData);
  for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it) fake(XCB_KEY_RELEASE, *it, userData);
}

void Input::lend(std::uint8_t keycode, std::uint32_t keysym) {
  // Both columns, so that Shift or Caps Lock cannot change it.
  std::vector<xcb_keysym_t> syms(static_cast<size_t>(perKeycode_), 0);
  syms[0] = keysym;
  if (syms.size() > 1) syms[1] = keysym;
  xcb_change_keyboard_mapping(connection_, 1, keycode, static_cast<std::uint8_t>(perKeycode_), syms.data());
}

void Input::settleMapping() {
  // A round trip puts the new map in place at the server; the pause lets
  // applications take it in before a key of it comes (Chromium reads a
  // changed map a moment after it is announced, and a press that comes
  // first is read on the old one).
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  std::this_thread::sleep_for(SPARE_SETTLE);
}

void Input::type(const std::u16string& text, std::int64_t userData) {
  std::lock_guard lock(mutex_);
  if (!keyboard_) return;
  // Typed on the layout the person has now, whatever it was a moment ago.
  keyboard_->refresh();
  const std::vector<std::uint32_t> keysyms = keysymsOfText(text);
  std::vector<std::optional<Stroke>> strokes;
  std::vector<std::uint32_t> lacking;  // each keysym the layout lacks, once
  for (const std::uint32_t keysym : keysyms) {
    // A layout may name a character by its Unicode keysym instead.
    auto made = keyboard_->strokeOf(keysym);
    if (!made && unicodeKeysymOf(keysym) != keysym) made = keyboard_->strokeOf(unicodeKeysymOf(keysym));
    if (!made && std::find(lacking.begin(), lacking.end(), keysym) == lacking.end()) lacking.push_back(keysym);
    strokes.push_back(std::move(made));
  }
  // The characters the layout lacks go on spare keys, lent all at once
  // where there are enough, so that the map changes twice per text, not
  // twice per character.
  const std::vector<std::uint8_t> spares =
      perKeycode_ > 0 ? keyboard_->unusedKeys(maxKeycode_, lacking.size()) : std::vector<std::uint8_t>{};
  const bool allLent = !lacking.empty() && spares.size() == lacking.size();
  if (allLent) {
    for (size_t i = 0; i < lacking.size(); ++i) lend(spares[i], lacking[i]);
    settleMapping();
  }
  size_t turn = 0;  // the spare key lent next, where each is lent in turn
  for (size_t i = 0; i < keysyms.size(); ++i) {
    if (strokes[i]) {
      stroke(*strokes[i], userData);
      continue;
    }
    if (spares.empty()) continue;
    std::uint8_t key;
    if (allLent) {
      key = spares[static_cast<size_t>(std::find(lacking.begin(), lacking.end(), keysyms[i]) - lacking.begin())];
    } else {
      key = spares[turn++ % spares.size()];
      lend(key, keysyms[i]);
      settleMapping();
    }
    fake(XCB_KEY_PRESS, key, userData);
    fake(XCB_KEY_RELEASE, key, userData);
  }
  if (!spares.empty()) {
    // The last press is read before its key is taken back.
    xcb_flush(connection_);
    std::this_thread::sleep_for(SPARE_SETTLE);
    for (const std::uint8_t key : spares) lend(key, 0);
  }
  xcb_flush(connection_);
  // What the spare keys' changes announce is no change of the layout.
  keyboard_->refresh(spares);
}

void Input::send(xcb_window_t window, std::uint16_t keyCode, const std::u16string& text, bool down) {
  std::lock_guard lock(mutex_);
  if (!keyboard_) return;
  keyboard_->refresh();
  std::optional<Stroke> made;
  if (!text.empty()) {
    if (text.size() == 1) made = keyboard_->strokeOf(keysymOfCharacter(text[0]));
  } else if (const auto code = keycodeFor(keyCode, false)) {
    made = Stroke{*code, {}, keyboard_->groupState()};
  }
  if (!made) return;
  xcb_key_press_event_t event{};
  event.response_type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
  event.detail = made->keycode;
  event.time = XCB_CURRENT_TIME;
  event.root = root_;
  event.event = window;
  event.child = XCB_NONE;
  event.same_screen = 1;
  event.state = made->state;
  xcb_send_event(connection_, 0, window, down ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection_);
}

std::optional<Point> Input::pointer() {
  std::lock_guard lock(mutex_);
  auto r = reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!r) return std::nullopt;
  return Point{static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
}

void Input::warp(Point to) {
  std::lock_guard lock(mutex_);
  xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(std::lround(to.x)),
                   static_cast<std::int16_t>(std::lround(to.y)));
  xcb_flush(connection_);
}

}  // namespace vanu::platform::x11
