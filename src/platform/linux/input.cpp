#include "platform/linux/input.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/linux/xcb.h"
#include "platform/window_server.h"

namespace vanu::platform::x11 {

namespace {

// The peer's virtual key codes (a US keyboard's layout) and the X keysyms
// they stand for.
struct KeyRow {
  std::uint16_t keyCode;
  std::uint32_t keysym;
};

constexpr KeyRow KEY_TABLE[] = {
    {0, 'a'},       {1, 's'},        {2, 'd'},        {3, 'f'},       {4, 'h'},        {5, 'g'},
    {6, 'z'},       {7, 'x'},        {8, 'c'},        {9, 'v'},       {11, 'b'},       {12, 'q'},
    {13, 'w'},      {14, 'e'},       {15, 'r'},       {16, 'y'},      {17, 't'},       {18, '1'},
    {19, '2'},      {20, '3'},       {21, '4'},       {22, '6'},      {23, '5'},       {24, '='},
    {25, '9'},      {26, '7'},       {27, '-'},       {28, '8'},      {29, '0'},       {30, ']'},
    {31, 'o'},      {32, 'u'},       {33, '['},       {34, 'i'},      {35, 'p'},       {37, 'l'},
    {38, 'j'},      {39, '\''},      {40, 'k'},       {41, ';'},      {42, '\\'},      {43, ','},
    {44, '/'},      {45, 'n'},       {46, 'm'},       {47, '.'},      {49, ' '},       {50, '`'},
    {36, 0xff0d},   // Return
    {48, 0xff09},   // Tab
    {51, 0xff08},   // Delete: BackSpace
    {53, 0xff1b},   // Escape
    {76, 0xff8d},   // keypad Enter
    {115, 0xff50},  // Home
    {116, 0xff55},  // Page Up
    {117, 0xffff},  // forward Delete
    {119, 0xff57},  // End
    {121, 0xff56},  // Page Down
    {123, 0xff51},  // Left
    {124, 0xff53},  // Right
    {125, 0xff54},  // Down
    {126, 0xff52},  // Up
    {122, 0xffbe},  {120, 0xffbf},   {99, 0xffc0},    {118, 0xffc1},  {96, 0xffc2},    {97, 0xffc3},  // F1–F6
};


// How long a borrowed key code keeps its character after the last press:
// clients read the new map from the notice that comes with the change.
constexpr auto SPARE_SETTLE = std::chrono::milliseconds(30);
constexpr auto LEDGER_WINDOW = std::chrono::seconds(1);

}  // namespace

// The keysym that types a character: Latin-1 by its own number, the rest
// of Unicode in the keysym range set aside for it; line ends and tabs as
// their keys.
std::uint32_t keysymOfCharacter(char32_t c) {
  if (c == U'\n' || c == U'\r') return 0xff0d;
  if (c == U'\t') return 0xff09;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000 | static_cast<std::uint32_t>(c);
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
  for (const KeyRow& row : KEY_TABLE)
    if (row.keyCode == keyCode) return row.keysym;
  return std::nullopt;
}

std::optional<std::uint16_t> keyCodeOfKeysym(std::uint32_t keysym) {
  // Capitals come with Shift; the key is the same.
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (const KeyRow& row : KEY_TABLE)
    if (row.keysym == keysym) return row.keyCode;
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
  input->minKeycode_ = setup->min_keycode;
  input->maxKeycode_ = setup->max_keycode;
  input->loadKeymap();
  return input;
}

Input::Input(xcb_connection_t* connection) : connection_(connection) {}

Input::~Input() { xcb_disconnect(connection_); }

void Input::loadKeymap() {
  const std::uint8_t count = static_cast<std::uint8_t>(maxKeycode_ - minKeycode_ + 1);
  auto map = reply(
      xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, minKeycode_, count), nullptr));
  if (!map) return;
  perKeycode_ = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
  spare_.reset();
  // The highest key code without a keysym is borrowed for other characters.
  for (int code = maxKeycode_; code >= minKeycode_ && !spare_; --code) {
    const size_t at = static_cast<size_t>(code - minKeycode_) * static_cast<size_t>(perKeycode_);
    if (at + static_cast<size_t>(perKeycode_) > keysyms_.size()) continue;
    if (std::all_of(keysyms_.begin() + static_cast<long>(at), keysyms_.begin() + static_cast<long>(at) + perKeycode_,
                    [](std::uint32_t s) { return s == 0; }))
      spare_ = static_cast<std::uint8_t>(code);
  }
  if (const auto s = keycodeOf(XK_SHIFT_L)) shift_ = s->first;
  if (const auto c = keycodeOf(XK_CONTROL_L)) control_ = c->first;
}

std::optional<std::pair<std::uint8_t, bool>> Input::keycodeOf(std::uint32_t keysym) const {
  if (perKeycode_ <= 0) return std::nullopt;
  for (int column = 0; column < std::min(perKeycode_, 2); ++column)
    for (size_t i = 0; i * static_cast<size_t>(perKeycode_) < keysyms_.size(); ++i)
      if (keysyms_[i * static_cast<size_t>(perKeycode_) + static_cast<size_t>(column)] == keysym)
        return std::pair{static_cast<std::uint8_t>(minKeycode_ + i), column == 1};
  return std::nullopt;
}

std::optional<std::uint32_t> Input::keysymOf(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  if (keycode < minKeycode_ || perKeycode_ <= 0) return std::nullopt;
  const size_t at = static_cast<size_t>(keycode - minKeycode_) * static_cast<size_t>(perKeycode_);
  if (at >= keysyms_.size()) return std::nullopt;
  return keysyms_[at];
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
  const auto keysym = keysymOfKeyCode(keyCode);
  if (!keysym) return;
  std::lock_guard lock(mutex_);
  const auto code = keycodeOf(*keysym);
  if (!code) return;
  const bool shift = (flags & kCGEventFlagMaskShift) != 0;
  const bool control = (flags & (kCGEventFlagMaskControl | kCGEventFlagMaskCommand)) != 0;
  if (down) {
    if (shift && shift_) fake(XCB_KEY_PRESS, shift_, userData);
    if (control && control_) fake(XCB_KEY_PRESS, control_, userData);
    fake(XCB_KEY_PRESS, code->first, userData);
  } else {
    fake(XCB_KEY_RELEASE, code->first, userData);
    if (control && control_) fake(XCB_KEY_RELEASE, control_, userData);
    if (shift && shift_) fake(XCB_KEY_RELEASE, shift_, userData);
  }
  xcb_flush(connection_);
}

void Input::typeKeysym(std::uint32_t keysym, std::int64_t userData) {
  if (const auto code = keycodeOf(keysym)) {
    if (code->second && shift_) fake(XCB_KEY_PRESS, shift_, userData);
    fake(XCB_KEY_PRESS, code->first, userData);
    fake(XCB_KEY_RELEASE, code->first, userData);
    if (code->second && shift_) fake(XCB_KEY_RELEASE, shift_, userData);
    return;
  }
  if (!spare_ || perKeycode_ <= 0) return;
  // Both columns, so that Shift or Caps Lock cannot change it.
  std::vector<xcb_keysym_t> syms(static_cast<size_t>(perKeycode_), 0);
  syms[0] = keysym;
  if (syms.size() > 1) syms[1] = keysym;
  xcb_change_keyboard_mapping(connection_, 1, *spare_, static_cast<std::uint8_t>(perKeycode_), syms.data());
  // A round trip, so the new map is in place before the press.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  fake(XCB_KEY_PRESS, *spare_, userData);
  fake(XCB_KEY_RELEASE, *spare_, userData);
  xcb_flush(connection_);
  std::this_thread::sleep_for(SPARE_SETTLE);
}

void Input::type(const std::u16string& text, std::int64_t userData) {
  std::lock_guard lock(mutex_);
  bool borrowed = false;
  for (const std::uint32_t keysym : keysymsOfText(text)) {
    borrowed = borrowed || !keycodeOf(keysym);
    typeKeysym(keysym, userData);
  }
  if (borrowed && spare_) {
    std::vector<xcb_keysym_t> none(static_cast<size_t>(perKeycode_), 0);
    xcb_change_keyboard_mapping(connection_, 1, *spare_, static_cast<std::uint8_t>(perKeycode_), none.data());
  }
  xcb_flush(connection_);
}

void Input::send(xcb_window_t window, std::uint16_t keyCode, const std::u16string& text, bool down) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint32_t> keysym;
  if (!text.empty())
    keysym = text.size() == 1 ? std::optional(keysymOfCharacter(text[0])) : std::nullopt;
  else
    keysym = keysymOfKeyCode(keyCode);
  const auto code = keysym ? keycodeOf(*keysym) : std::nullopt;
  if (!code) return;
  xcb_key_press_event_t event{};
  event.response_type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
  event.detail = code->first;
  event.time = XCB_CURRENT_TIME;
  event.root = root_;
  event.event = window;
  event.child = XCB_NONE;
  event.same_screen = 1;
  event.state = code->second ? XCB_MOD_MASK_SHIFT : 0;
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
