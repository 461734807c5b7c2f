#include "platform/linux/xkb_strokes.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/keysyms.h"

namespace vanu::platform::keysyms {

namespace {

constexpr std::uint32_t SHIFT_MASK = 1;
// Levels a press may reach: several masks can reach one level.
constexpr size_t MAX_MASKS = 8;

}  // namespace

bool shiftsALevel(std::uint32_t keysym) {
  return keysym == XK_SHIFT_L || keysym == XK_SHIFT_R || keysym == XK_ISO_LEVEL3_SHIFT || keysym == XK_ISO_LEVEL5_SHIFT;
}

std::optional<XkbStroke> strokeIn(const XkbKeyboard& keyboard, std::uint32_t keysym, std::uint32_t highest) {
  std::optional<XkbStroke> best;
  const xkb_keycode_t first = xkb_keymap_min_keycode(keyboard.keymap), last = xkb_keymap_max_keycode(keyboard.keymap);
  for (xkb_keycode_t code = first; code <= last && code <= highest; ++code) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keyboard.keymap, code);
    if (layouts == 0) continue;
    // A key with fewer groups than the keymap wraps the group around.
    const xkb_layout_index_t layout = keyboard.group % layouts;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keyboard.keymap, code, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keyboard.keymap, code, layout, level, &syms);
      if (count != 1 || syms[0] != keysym) continue;
      xkb_mod_mask_t masks[MAX_MASKS];
      const size_t found = xkb_keymap_key_get_mods_for_level(keyboard.keymap, code, layout, level, masks, MAX_MASKS);
      for (size_t m = 0; m < found; ++m)
        // With Caps Lock on, a letter's other case comes with Shift.
        for (const xkb_mod_mask_t mask : {masks[m], masks[m] ^ SHIFT_MASK}) {
          std::vector<std::uint32_t> keys;
          bool pressable = mask < 0x100;
          for (int bit = 0; pressable && bit < 8; ++bit)
            if (mask & (1U << bit)) {
              pressable = keyboard.modifierKeys[static_cast<size_t>(bit)].has_value();
              if (pressable) keys.push_back(*keyboard.modifierKeys[static_cast<size_t>(bit)]);
            }
          if (!pressable || (best && keys.size() >= best->modifiers.size())) continue;
          // What the press would type, tried on a state of our own.
          xkb_state_update_mask(keyboard.scratch, mask, 0, keyboard.locked, 0, 0, keyboard.group);
          if (xkb_state_key_get_one_sym(keyboard.scratch, code) != keysym) continue;
          best = XkbStroke{code, std::move(keys), mask};
        }
    }
  }
  return best;
}

}  // namespace vanu::platform::keysyms
