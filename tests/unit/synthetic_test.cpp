/*
 * Checks the keyboard and mouse events that are synthesized for typing, clicking and single keys.
 * The functions under test post to a simulated platform, which records the events with their
 * target, and they wait on the harness clock, so order, content and total delay can be compared
 * exactly. typeUnicode, key and realClick post without a target process, while typeToApp and
 * keyToApp address one. unicodeChunks does the splitting for typeUnicode and is also tested alone.
 */
#include "input/synthetic.h"

#include <gtest/gtest.h>
#include <unicode/utf16.h>

#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using test::Harness;

std::u16string units(const std::vector<platform::PostedEvent>& events, EventType type) {
  std::u16string out;
  for (const auto& e : events)
    if (e.event.type == type) out += e.event.unicode + u"|";
  return out;
}

TEST(TypeUnicode, ChunksByUtf16Units) {
  struct Case {
    std::string text;
    size_t chunks;
    size_t firstChunkUnits;
  };
  // The chunk size is the length divided by 60, rounded up, which keeps these texts to 60 chunks
  // at most. For 1000 units that is 17 a chunk and 59 chunks; for 61 it is 2 and 31.
  const std::vector<Case> cases = {
      {std::string(59, 'a'), 59, 1},
      {std::string(60, 'a'), 60, 1},
      {std::string(61, 'a'), 31, 2},
      {std::string(120, 'a'), 60, 2},
      {std::string(1000, 'a'), 59, 17},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const auto lines = unicodeChunks(c.text);
    // The outer list holds lines. Even an empty text has one, with no chunks in it, so the first
    // chunk may only be read when some are expected.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), c.chunks) << c.text.size();
    if (c.chunks) {
      EXPECT_EQ(lines[0][0].size(), c.firstChunkUnits);
    }
  }
}

TEST(TypeUnicode, PostsChunksAndShiftReturnLineBreaks) {
  Harness h(json::object());
  typeUnicode(*h.ctx, "a\r\nb\rc\n", 15000);
  const auto events = h.sim().postedEvents();
  // a, shift-Return, b, CR, c (chunks of 1 unit: 7 units before folding),
  // shift-Return for the final empty line.
  std::vector<std::string> seen;
  for (const auto& e : events) {
    EXPECT_EQ(e.event.field(platform::kCGEventSourceUserData), VANU_TAG);
    EXPECT_FALSE(e.targetPid);
    if (e.event.type != EventType::keyDown) continue;
    // Line breaks are told apart by key code: text events share KEY_A and carry their characters
    // in the unicode field.
    if (e.event.keyCode == platform::KEY_RETURN) {
      EXPECT_EQ(e.event.flags, platform::kCGEventFlagMaskShift);
      seen.push_back("shift-return");
    } else {
      EXPECT_EQ(e.event.keyCode, platform::KEY_A);
      EXPECT_EQ(e.event.flags, 0u);
      // Narrows UTF-16 units to chars, which is enough for the ASCII used here.
      seen.push_back(std::string(e.event.unicode.begin(), e.event.unicode.end()));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "shift-return", "b", "\r", "c", "shift-return"}));
  EXPECT_EQ(events.size(), seen.size() * 2);
  // Four text chunks wait 15 ms apiece and two line breaks 16 ms apiece, 92 ms in all. The delay
  // passed in does not affect the line breaks.
  EXPECT_EQ(h.clock.slept(), 4 * 15000us + 2 * 16000us);
}

TEST(TypeUnicode, KeepsSurrogatePairsTogether) {
  // 61 units (a text of 59 letters and one pair): chunks of 2, and the
  // pair that would straddle a chunk boundary travels whole.
  std::string text(59, 'a');
  // One character outside the basic plane: four bytes in UTF-8, two units in UTF-16. The 59th
  // letter would share a chunk of two with the pair's first half.
  text += "\xF0\x9F\x98\x80";
  // Copied, since the list it is taken from is a temporary.
  const auto chunks = unicodeChunks(text)[0];
  std::u16string joined;
  for (const auto& c : chunks) {
    EXPECT_FALSE(U16_IS_LEAD(c.back())) << "a chunk never ends inside a pair";
    joined += c;
  }
  // Nothing is lost or sent twice when a boundary moves.
  EXPECT_EQ(joined.size(), 61u);
  Harness h(json::object());
  typeUnicode(*h.ctx, "", 1000);
  typeToApp(*h.ctx, 5, "");
  EXPECT_TRUE(h.sim().postedEvents().empty());
}

TEST(TypeToApp, OneUnitAtATimeWithLineFeedsAsCharacters) {
  Harness h(json::object());
  typeToApp(*h.ctx, 812, "a\r\nb");
  const auto events = h.sim().postedEvents();
  ASSERT_EQ(events.size(), 6u);
  for (const auto& e : events) EXPECT_EQ(e.targetPid, 812);
  // CR LF becomes one line feed, sent as a character and not as shift-Return.
  EXPECT_EQ(units(events, EventType::keyDown), u"a|\n|b|");
  // One delay for each character, not for each of its two events.
  EXPECT_EQ(h.clock.slept(), 3 * 4000us);
}

TEST(RealClick, ThreeMarkedEvents) {
  Harness h(json::object());
  EXPECT_TRUE(realClick(*h.ctx, {100, 200}));
  const auto events = h.sim().postedEvents();
  ASSERT_EQ(events.size(), 3u);
  const EventType order[] = {EventType::mouseMoved, EventType::leftMouseDown, EventType::leftMouseUp};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].event.type, order[i]);
    EXPECT_EQ(events[i].event.location, (platform::Point{100, 200}));
    EXPECT_EQ(events[i].event.field(platform::kCGMouseEventClickState), 1);
    EXPECT_EQ(events[i].event.field(platform::kCGEventSourceUserData), VANU_TAG);
  }
  // The total over the whole click.
  EXPECT_EQ(h.clock.slept(), 100ms);
}

TEST(Keys, PressAndReleaseWithDelays) {
  Harness h(json::object());
  EXPECT_TRUE(key(*h.ctx, 0, platform::kCGEventFlagMaskCommand));
  EXPECT_TRUE(keyToApp(*h.ctx, 812, platform::KEY_DELETE));
  const auto events = h.sim().postedEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event.flags, platform::kCGEventFlagMaskCommand);
  EXPECT_EQ(events[1].event.type, EventType::keyUp);
  EXPECT_EQ(events[2].targetPid, 812);
  EXPECT_EQ(events[3].event.keyCode, platform::KEY_DELETE);
  EXPECT_EQ(events[3].event.flags, 0u);
  // One delay of 8 ms for each press and each release.
  EXPECT_EQ(h.clock.slept(), 4 * 8000us);

  // Events that cannot be made are skipped with their delays, and said so.
  Harness broken(json{{"eventsFail", true}});
  EXPECT_FALSE(key(*broken.ctx, 0, 0));
  EXPECT_EQ(broken.clock.slept(), 0us);
  EXPECT_FALSE(realClick(*broken.ctx, {1, 1}));
  // The failed key above added nothing, so this is the click's time alone.
  EXPECT_EQ(broken.clock.slept(), 100ms) << "a click's delays stay";
  EXPECT_FALSE(typeToApp(*broken.ctx, 812, "ab"));
  EXPECT_FALSE(typeUnicode(*broken.ctx, "ab", 0));
}

}  // namespace
}  // namespace vanu
