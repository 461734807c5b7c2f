/*
 * Applies one key press to a field's text and selection, working on a UTF-16 copy because
 * selections count UTF-16 units. It first settles the range to replace, then picks a branch by key
 * and by whether the event carries text. Branches that edit fall through to the end, where the
 * copy is written back as UTF-8; the others return early with the text untouched.
 */
#include "platform/sim/text_editing.h"
#include "platform/keys.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace vanu::platform::sim {

namespace {


}  // namespace

void applyKeyDown(EditState& state, const Event& event) {
  if (event.type != EventType::keyDown) return;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(state.text);
  const std::int64_t length = text.length();
  std::int64_t start = length, end = length;
  if (state.selection) {
    // Clamping keeps a stale selection inside the text: for "hello" with location 3 and length 10,
    // start is 3 and end is 5. Without a selection both stay at 5, the end.
    start = std::clamp<std::int64_t>(state.selection->location, 0, length);
    end = std::clamp<std::int64_t>(state.selection->location + state.selection->length, start, length);
  }
  auto replace = [&](const icu::UnicodeString& with) {
    text.replace(static_cast<int32_t>(start), static_cast<int32_t>(end - start), with);
    state.selection = Range{start + with.length(), 0};
  };

  if (event.unicode.empty() && event.keyCode == KEY_A && (event.flags & kCGEventFlagMaskCommand)) {
    state.selection = Range{0, length};
    return;
  }
  if (event.keyCode == KEY_DELETE && event.unicode.empty()) {
    if (end > start) {
      replace(icu::UnicodeString());
    } else if (start > 0) {
      // Back over one character, both halves of a surrogate pair included.
      const int32_t previous = text.moveIndex32(static_cast<int32_t>(start), -1);
      text.remove(previous, static_cast<int32_t>(start) - previous);
      state.selection = Range{previous, 0};
    }
  } else if (event.keyCode == KEY_RETURN && event.unicode.empty()) {
    if (event.flags & kCGEventFlagMaskShift) replace(icu::UnicodeString(u"\n"));
    else return;
  } else if (!event.unicode.empty()) {
    replace(icu::UnicodeString(reinterpret_cast<const UChar*>(event.unicode.data()),
                               static_cast<int32_t>(event.unicode.size())));
  } else {
    return;
  }
  state.text.clear();
  text.toUTF8String(state.text);
}

}  // namespace vanu::platform::sim
