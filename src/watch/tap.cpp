#include "watch/tap.h"

#include "ax/readers.h"
#include "core/context.h"
#include "input/focus.h"
#include "input/synthetic.h"
#include "watch/record.h"
#include "windows/catalogue.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

namespace {

constexpr std::uint64_t CONTROL_OR_COMMAND = kCGEventFlagMaskControl | kCGEventFlagMaskCommand;
constexpr std::uint16_t FIRST_ARROW = 123;
constexpr std::uint16_t LAST_ARROW = 126;

bool isMousePress(EventType type) {
  return type == EventType::leftMouseDown || type == EventType::rightMouseDown || type == EventType::otherMouseDown;
}

// Presses that produce text: no Control or Command, and not Tab, Escape or
// an arrow.
bool isTyped(const Event& event) {
  const std::uint16_t code = event.keyCode;
  return !(event.flags & CONTROL_OR_COMMAND) && code != KEY_TAB && code != KEY_ESCAPE &&
         !(code >= FIRST_ARROW && code <= LAST_ARROW);
}

}  // namespace

bool ensureTap(Context& ctx) {
  if (ctx.tap) return true;
  auto tap = ctx.windowServer().createEventTap(
      TAP_EVENT_MASK, [&ctx](EventType type, const Event& event) { tapCallback(ctx, type, event); });
  if (!tap) return false;
  if (ctx.mainQueue) tap->attach(*ctx.mainQueue);
  tap->enable(true);
  ctx.tap = std::move(tap);
  return true;
}

std::optional<Pid> ownerOfWindow(Context& ctx, Point point) {
  auto list = ctx.windowServer().copyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0);
  if (!list) return std::nullopt;
  for (const WindowDescription& d : *list) {
    const WindowRecord w = WindowRecord::from(d);
    if (w.alpha && *w.alpha <= 0) continue;
    if (!contains(w.frame(), point)) continue;
    const auto& owner = w.ownerPid;
    if (!owner || *owner < INT32_MIN || *owner > INT32_MAX) return std::nullopt;
    return static_cast<Pid>(*owner);
  }
  return std::nullopt;
}

void tapCallback(Context& ctx, EventType type, const Event& event) {
  if (type == EventType::tapDisabledByTimeout || type == EventType::tapDisabledByUserInput) {
    if (ctx.tap) ctx.tap->enable(true);
    return;
  }
  const bool own = event.field(kCGEventSourceUserData) == VANU_TAG ||
                   event.field(kCGEventSourceUnixProcessID) == ctx.myPid;

  // Recording and the watch are independent: one press may feed both.
  const Pid recording = ctx.recPid.load();
  if (recording > 0 && !own) {
    if (type == EventType::leftMouseDown) {
      if (ownerOfWindow(ctx, event.location) == recording) {
        const Point at = event.location;
        ctx.recQueue.async([&ctx, at] { recordClick(ctx, at); });
      }
    } else if (type == EventType::keyDown) {
      const std::uint16_t code = event.keyCode;
      const bool typed = isTyped(event);
      if (frontmostPid(ctx.desktop) == recording)
        ctx.recQueue.async([&ctx, code, typed] { recordKey(ctx, code, typed); });
    }
  }

  if (!ctx.watching || own) return;
  ctx.lastPersonInput.store(clockNanoseconds(ctx));
  if (type == EventType::keyDown) {
    const Pid front = frontmostPid(ctx.desktop).value_or(0);
    if (event.keyCode == KEY_ESCAPE)
      ctx.channel.emit(json{{"event", "escape"}, {"frontPid", front}});
    else
      ctx.channel.emit(json{{"event", "person-input"}, {"kind", "key"}, {"frontPid", front}});
  } else if (isMousePress(type)) {
    ctx.channel.emit(json{{"event", "person-input"},
                          {"kind", "mouse"},
                          {"x", event.location.x},
                          {"y", event.location.y},
                          {"pid", ownerOfWindow(ctx, event.location).value_or(0)}});
  }
}

}  // namespace vanu
