/*
 * Keeps a local copy of the server's keymap with xkbcommon and answers which key, with which
 * modifiers, types a keysym. Announced changes flow from refresh through takeEvents to loadKeymap,
 * which replaces the keymap and then looks up the modifier keys in it. The const lookups send
 * nothing to the server: they read the keymap, group and locks left by the last refresh, so a
 * caller refreshes first when these may have moved.
 */
#include "platform/x11/keyboard.h"

#include <algorithm>

// XCB's XKB header names a member "explicit", a keyword of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "platform/linux/keysyms.h"
#include "platform/linux/xkb_strokes.h"
#include "platform/x11/xcb.h"

namespace vanu::platform::x11 {

std::unique_ptr<Keyboard> Keyboard::open(xcb_connection_t* connection) {
  std::uint8_t firstEvent = 0;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr))
    return nullptr;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  std::unique_ptr<Keyboard> keyboard(new Keyboard(connection, firstEvent, device));
  keyboard->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The object already owns what was made so far, so returning here frees it through the
  // destructor; the unref functions accept null.
  if (!keyboard->context_ || !keyboard->loadKeymap()) return nullptr;

  // A new keyboard (setxkbmap) or a changed map announces itself; the
  // group and locks are read afresh before each use instead.
  constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  // Passed twice below, as the parts to alter and as their new value, which turns on notices for
  // exactly these parts.
  constexpr std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_xkb_select_events_aux(connection, static_cast<xcb_xkb_device_spec_t>(device), events, 0, 0, parts, parts,
                            &details);
  // Gives the group and locks their first values; until then both are 0.
  keyboard->refresh();
  return keyboard;
}

Keyboard::Keyboard(xcb_connection_t* connection, std::uint8_t firstEvent, std::int32_t device)
    : connection_(connection), firstEvent_(firstEvent), device_(device) {}

Keyboard::~Keyboard() {
  xkb_state_unref(scratch_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

// The new keymap and its state are both built before the old pair is released, so a failure
// returns false with the previous pair still usable.
bool Keyboard::loadKeymap() {
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  xkb_state* scratch = xkb_state_new(keymap);
  if (!scratch) {
    xkb_keymap_unref(keymap);
    return false;
  }
  xkb_state_unref(scratch_);
  xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  scratch_ = scratch;
  // Runs after the swap because it looks the key codes up in keymap_.
  loadModifierKeys();
  return true;
}

// The reply is a table of eight rows, one per core modifier. With 4 codes per modifier, row 0
// (Shift) is entries 0 to 3 and row 7 (Mod5) entries 28 to 31. The first code in a row that shifts
// a level wins, and code 0 is an empty slot. Without a reply every entry stays empty.
void Keyboard::loadModifierKeys() {
  modifierKeys_.fill(std::nullopt);
  auto map = reply(xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (!map) return;
  const int perModifier = map->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < perModifier && !modifierKeys_[static_cast<size_t>(modifier)]; ++i) {
      const xcb_keycode_t code = codes[modifier * perModifier + i];
      const xkb_keysym_t* syms = nullptr;
      if (code && xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms) == 1 && keysyms::shiftsALevel(syms[0]))
        modifierKeys_[static_cast<size_t>(modifier)] = code;
    }
}

// Drains the connection's whole queue and drops whatever is not an XKB event, so nothing else can
// wait for events on this connection. However many changes are queued, the keymap is loaded at
// most once, after the loop.
void Keyboard::takeEvents(const std::vector<std::uint8_t>& ignoreKeys) {
  bool changed = false;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    Reply<xcb_generic_event_t> owned(raw, &std::free);
    // The top bit marks an event sent by a client and is masked off. XKB events share one event
    // code; xkbType tells them apart.
    if ((raw->response_type & 0x7f) != firstEvent_) continue;
    const auto* any = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(raw);
    if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) changed = true;
    if (any->xkbType != XCB_XKB_MAP_NOTIFY) continue;
    // A spare key's own change: the keymap is otherwise as it was.
    const bool spareOnly = any->changed == XCB_XKB_MAP_PART_KEY_SYMS && any->nKeySyms <= 1 &&
                           std::find(ignoreKeys.begin(), ignoreKeys.end(), any->firstKeySym) != ignoreKeys.end();
    changed = changed || !spareOnly;
  }
  if (changed) loadKeymap();
}

void Keyboard::refresh(const std::vector<std::uint8_t>& ignoreKeys) {
  // The state's reply comes after every event the server sent before it.
  auto state = reply(xcb_xkb_get_state_reply(
      connection_, xcb_xkb_get_state(connection_, static_cast<xcb_xkb_device_spec_t>(device_)), nullptr));
  // Runs even when the state request failed; the group and locks then keep their earlier values.
  takeEvents(ignoreKeys);
  if (!state) return;
  group_ = state->group;
  lockedModifiers_ = state->lockedMods;
}

std::optional<Stroke> Keyboard::strokeOf(std::uint32_t keysym) const {
  std::array<std::optional<std::uint32_t>, 8> modifierKeys;
  for (size_t i = 0; i < modifierKeys.size(); ++i)
    if (modifierKeys_[i]) modifierKeys[i] = *modifierKeys_[i];
  const auto stroke = keysyms::strokeIn({keymap_, scratch_, group_, lockedModifiers_, modifierKeys}, keysym, 255);
  if (!stroke) return std::nullopt;
  // The state joins the stroke's mask, the locks and the group: Shift (1) with Caps Lock on (2) in
  // group 1 (0x2000) gives 0x2003.
  Stroke press{static_cast<std::uint8_t>(stroke->keycode), {},
               static_cast<std::uint16_t>((stroke->mask | lockedModifiers_) | groupState())};
  for (const std::uint32_t key : stroke->modifiers) press.modifiers.push_back(static_cast<std::uint8_t>(key));
  return press;
}

std::optional<std::uint8_t> Keyboard::keyNamed(const char* name) const {
  const xkb_keycode_t code = xkb_keymap_key_by_name(keymap_, name);
  if (code == XKB_KEYCODE_INVALID || code > 255) return std::nullopt;
  return static_cast<std::uint8_t>(code);
}

std::optional<std::string> Keyboard::nameOf(std::uint8_t keycode) const {
  const char* name = xkb_keymap_key_get_name(keymap_, keycode);
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<std::uint32_t> Keyboard::keysymOf(std::uint8_t keycode) const {
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
  if (layouts == 0) return std::nullopt;
  const xkb_keysym_t* syms = nullptr;
  // A key may have fewer layouts than the keyboard, so the group wraps: group 1 on a key with one
  // layout reads layout 0. The zero check above also keeps the modulo from dividing by zero.
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, group_ % layouts, 0, &syms) < 1) return std::nullopt;
  return syms[0];
}

// Looks at layout 0 whatever group is in effect, lowest key code first.
std::optional<std::uint8_t> Keyboard::keyOfFirstLevel(std::uint32_t keysym) const {
  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_), last = xkb_keymap_max_keycode(keymap_);
  for (xkb_keycode_t code = first; code <= last && code <= 255; ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms) >= 1 && syms[0] == keysym)
      return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

// Stops at 8, the lowest key code X allows. With 255 and 253 free, 254 in use and a count of 2,
// the result is 255, 253; a count of 0 gives an empty list.
std::vector<std::uint8_t> Keyboard::unusedKeys(std::uint8_t highest, size_t count) const {
  std::vector<std::uint8_t> unused;
  // Key codes past the keymap's last are the server's still, and type
  // nothing.
  for (xkb_keycode_t code = highest; code >= 8 && unused.size() < count; --code) {
    bool types = false;
    for (xkb_layout_index_t layout = 0; !types && layout < xkb_keymap_num_layouts_for_key(keymap_, code); ++layout)
      for (xkb_level_index_t level = 0; !types && level < xkb_keymap_num_levels_for_key(keymap_, code, layout);
           ++level) {
        const xkb_keysym_t* syms = nullptr;
        types = xkb_keymap_key_get_syms_by_level(keymap_, code, layout, level, &syms) > 0;
      }
    if (!types) unused.push_back(static_cast<std::uint8_t>(code));
  }
  return unused;
}

// Core events carry the group in bits 13 and 14: group 1 is 0x2000, group 3 is 0x6000.
std::uint16_t Keyboard::groupState() const { return static_cast<std::uint16_t>((group_ & 3U) << 13); }

}  // namespace vanu::platform::x11
