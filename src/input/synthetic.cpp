/*
 * Builds keyboard and mouse events through the window server, tags them and posts them, sleeping
 * on the context's clock between steps. Keyboard events take one of two routes: with a process id
 * they go to that process, without one to the hardware tap. Text is turned into UTF-16 and carried
 * as the Unicode payload of key events, in chunks for the hardware stream and unit by unit for a
 * process. An event that cannot be made does not end a sequence: the rest is still attempted and
 * the failure shows in the final result.
 */
#include "input/synthetic.h"

#include "core/context.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <chrono>

namespace vanu {

using namespace platform;

namespace {

constexpr std::int64_t KEY_DELAY_US = 8000;
constexpr std::int64_t MOVE_DELAY_US = 60000;
constexpr std::int64_t PRESS_DELAY_US = 40000;
constexpr std::int64_t TYPE_TO_APP_DELAY_US = 4000;
// Sets the chunk size, not a hard limit: line ends and surrogate pairs shift the cuts, so a text
// of many lines can give more chunks.
constexpr size_t MAX_CHUNKS = 60;

std::u16string utf16(std::string_view text) {
  // ICU puts U+FFFD in place of malformed UTF-8 instead of failing. StringPiece counts in int32_t,
  // so the text must be shorter than 2 GiB.
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

// CR LF becomes LF; a lone CR stays.
std::u16string foldLineEnds(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// False means the event could not be made or postToPid refused it. Posting to the hardware tap
// reports nothing, so true there says only that the event was handed over.
bool postKey(Context& ctx, std::uint16_t code, bool down, std::uint64_t flags, const std::u16string* unicode,
             std::optional<Pid> pid) {
  auto event = ctx.windowServer().createKeyboardEvent(ctx.source ? &*ctx.source : nullptr, code, down);
  if (!event) return false;
  // Assigned, not merged, so an event posted with 0 carries no modifier it may have been created
  // with.
  event->flags = flags;
  if (unicode) event->unicode = *unicode;
  tag(*event);
  if (pid) return ctx.windowServer().postToPid(*pid, *event);
  ctx.windowServer().post(TapLocation::hid, *event);
  return true;
}

// A press and release, each followed by the key delay; the delay of an
// event that could not be made is skipped with it.
bool pressAndRelease(Context& ctx, std::uint16_t code, std::uint64_t flags, std::optional<Pid> pid) {
  bool made = true;
  // The release is tried even when the press failed.
  for (bool down : {true, false}) {
    if (!postKey(ctx, code, down, flags, nullptr, pid)) {
      made = false;
      continue;
    }
    ctx.clock.sleepMicroseconds(KEY_DELAY_US);
  }
  return made;
}

}  // namespace

Event& tag(Event& event) {
  event.fields[kCGEventSourceUserData] = VANU_TAG;
  return event;
}

bool postMouse(Context& ctx, EventType type, Point point, std::int64_t clicks) {
  auto event = ctx.windowServer().createMouseEvent(ctx.source ? &*ctx.source : nullptr, type, point);
  if (!event) return false;
  event->fields[kCGMouseEventClickState] = clicks;
  tag(*event);
  ctx.windowServer().post(TapLocation::hid, *event);
  return true;
}

bool realClick(Context& ctx, Point point) {
  bool made = postMouse(ctx, EventType::mouseMoved, point);
  ctx.clock.sleepMicroseconds(MOVE_DELAY_US);
  // The call stands left of && so that it runs even after an earlier failure; the other way round,
  // short-circuiting would skip it.
  made = postMouse(ctx, EventType::leftMouseDown, point) && made;
  ctx.clock.sleepMicroseconds(PRESS_DELAY_US);
  return postMouse(ctx, EventType::leftMouseUp, point) && made;
}

bool key(Context& ctx, std::uint16_t code, std::uint64_t flags) { return pressAndRelease(ctx, code, flags, std::nullopt); }

bool keyToApp(Context& ctx, Pid pid, std::uint16_t code) { return pressAndRelease(ctx, code, 0, pid); }

std::vector<std::vector<std::u16string>> unicodeChunks(std::string_view text) {
  const std::u16string units = utf16(text);
  const size_t n = std::max<size_t>(1, units.size());
  // Rounds up: 60 units give chunks of 1, 61 give 2 and 150 give (150 + 59) / 60 = 3.
  const size_t k = std::max<size_t>(1, (n + MAX_CHUNKS - 1) / MAX_CHUNKS);
  const std::u16string folded = foldLineEnds(units);
  auto cut = [&](const std::u16string& l) {
    std::vector<std::u16string> chunks;
    for (size_t i = 0; i < l.size();) {
      size_t end = std::min(l.size(), i + k);
      // A chunk that would end between the two halves of a surrogate pair
      // takes the second half along: a split pair types garbage.
      if (end < l.size() && U16_IS_LEAD(l[end - 1]) && U16_IS_TRAIL(l[end])) ++end;
      chunks.push_back(l.substr(i, end - i));
      i = end;
    }
    return chunks;
  };
  std::vector<std::vector<std::u16string>> lines;
  size_t start = 0;
  // Runs one past the end to close the last line. "a\n" gives "a" and an empty line, and an empty
  // text gives one line without chunks.
  for (size_t i = 0; i <= folded.size(); ++i) {
    if (i == folded.size() || folded[i] == u'\n') {
      lines.push_back(cut(folded.substr(start, i - start)));
      start = i + 1;
    }
  }
  return lines;
}

bool typeUnicode(Context& ctx, std::string_view text, std::uint32_t pace) {
  const auto lines = unicodeChunks(text);
  bool made = true;
  for (size_t l = 0; l < lines.size(); ++l) {
    for (const std::u16string& chunk : lines[l]) {
      made = postKey(ctx, KEY_A, true, 0, &chunk, std::nullopt) && made;
      made = postKey(ctx, KEY_A, false, 0, &chunk, std::nullopt) && made;
      ctx.clock.sleepMicroseconds(pace);
    }
    // An empty line posts no chunk but still gets its Return, so blank lines survive.
    if (l + 1 < lines.size()) made = pressAndRelease(ctx, KEY_RETURN, kCGEventFlagMaskShift, std::nullopt) && made;
  }
  return made;
}

bool typeToApp(Context& ctx, Pid pid, std::string_view text) {
  const std::u16string units = foldLineEnds(utf16(text));
  bool made = true;
  // A line feed goes out as an ordinary unit, without a press of Return.
  for (char16_t unit : units) {
    const std::u16string one(1, unit);
    made = postKey(ctx, KEY_A, true, 0, &one, pid) && made;
    made = postKey(ctx, KEY_A, false, 0, &one, pid) && made;
    ctx.clock.sleepMicroseconds(TYPE_TO_APP_DELAY_US);
  }
  return made;
}

}  // namespace vanu
