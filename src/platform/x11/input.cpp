#include "platform/x11/input.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/linux/keysyms.h"
#include "platform/x11/xcb.h"
#include "platform/window_server.h"

namespace vanu::platform::x11 {

namespace {

// How long applications are given to take in a changed map, before a key
// of it is pressed and before a borrowed key is taken back: they read the
// new map from the notice that comes with the change, and a busy one reads
// it late.
constexpr auto SPARE_SETTLE = std::chrono::milliseconds(80);
constexpr auto LEDGER_WINDOW = std::chrono::seconds(1);

}  // namespace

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
  const auto keysym = keysyms::keysymOfKeyCode(keyCode);
  if (!keysym || !keyboard_) return std::nullopt;
  if (shortcut)
    if (const auto letter = keyboard_->strokeOf(*keysym); letter && letter->modifiers.empty())
      return letter->keycode;
  return keyboard_->keyNamed(keysyms::keyNameOfKeyCode(keyCode));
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
  return name ? keysyms::keyCodeOfKeyName(*name) : std::nullopt;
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
  const std::uint8_t shiftKey = shift ? keyboard_->keyOfFirstLevel(keysyms::XK_SHIFT_L).value_or(0) : 0;
  const std::uint8_t controlKey = control ? keyboard_->keyOfFirstLevel(keysyms::XK_CONTROL_L).value_or(0) : 0;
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
  const std::vector<std::uint32_t> keysyms = keysyms::keysymsOfText(text);
  std::vector<std::optional<Stroke>> strokes;
  std::vector<std::uint32_t> lacking;  // each keysym the layout lacks, once
  for (const std::uint32_t keysym : keysyms) {
    // A layout may name a character by its Unicode keysym instead.
    auto made = keyboard_->strokeOf(keysym);
    if (!made && keysyms::unicodeKeysymOf(keysym) != keysym) made = keyboard_->strokeOf(keysyms::unicodeKeysymOf(keysym));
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
    if (text.size() == 1) made = keyboard_->strokeOf(keysyms::keysymOfCharacter(text[0]));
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
