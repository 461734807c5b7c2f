// Synthetic input: pointer clicks, key presses and typed text, posted to the
// hardware stream (where it reaches whatever is focused or under the
// pointer) or to one process. Every event carries VANU_TAG. Called only from
// the work queue; each call sleeps for its delays on the context's clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/fwd.h"
#include "platform/desktop.h"
#include "platform/keys.h"

namespace vanu {

// Written into every synthetic event the helper posts, so that the watch can
// tell the helper's own input from the person's.
inline constexpr std::int64_t VANU_TAG = 0x56414E5548454C50;  // "VANUHELP"


// Marks the event as the helper's own.
platform::Event& tag(platform::Event& event);

// Each of these returns false when an event it depends on could not be
// made (no synthetic input on this desktop): nothing, or not all of it,
// reached the application, and the caller must not claim it did.

// One mouse event of `type` at `point`, left button, with click state.
[[nodiscard]] bool postMouse(Context& ctx, platform::EventType type, platform::Point point, std::int64_t clicks = 1);
// A pointer move, a left press and a left release at `point`.
[[nodiscard]] bool realClick(Context& ctx, platform::Point point);
// One key press and release with `flags`, to the hardware stream.
[[nodiscard]] bool key(Context& ctx, std::uint16_t code, std::uint64_t flags);
// `text` as Unicode key events in chunks, lines joined by shift-Return,
// sleeping `pace` microseconds after each chunk.
bool typeUnicode(Context& ctx, std::string_view text, std::uint32_t pace);
// `text` one UTF-16 unit at a time, to one process.
bool typeToApp(Context& ctx, platform::Pid pid, std::string_view text);
// One key press and release without flags, to one process.
[[nodiscard]] bool keyToApp(Context& ctx, platform::Pid pid, std::uint16_t code);

// The chunks typeUnicode posts for one text: per line, its UTF-16 units cut
// into chunks; surrogate pairs are never split.
std::vector<std::vector<std::u16string>> unicodeChunks(std::string_view text);

}  // namespace vanu
