#include "act/type_text.h"

#include <unicode/unistr.h>

#include <chrono>

#include "act/matching.h"
#include "act/stepper.h"
#include "ax/readers.h"
#include "core/context.h"
#include "input/focus.h"
#include "input/synthetic.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"
#include "core/reply.h"

namespace vanu {

using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int TYPING_CHECKS = 4;
constexpr std::uint32_t TYPING_PACE_US = 22000;

// The field's content as text; "" when absent or not text.
std::string currentContent(Accessibility& ax, const Element& e) { return str(ax, e, "AXValue").value_or(""); }

// Selects the whole current content so that typing replaces it; false when
// the selection could not be written.
bool selectAll(Accessibility& ax, const Element& e, const std::string& content) {
  const auto units = icu::UnicodeString::fromUTF8(content).length();
  return ax.setAttributeValue(e, "AXSelectedTextRange", Value(Range{0, units})) == AXError::success;
}

bool confirmedAfterTyping(Context& ctx, const ElementStep& step) {
  for (int check = 0; check < TYPING_CHECKS; ++check) {
    ctx.clock.sleepFor(120ms);
    if (valueMatches(ctx.ax(), step.element, step.text)) return true;
  }
  return false;
}

bool setValue(Context& ctx, const ElementStep& step) {
  if (ctx.ax().setAttributeValue(step.element, "AXValue", Value(step.text)) != AXError::success) return false;
  ctx.clock.sleepFor(150ms);
  return valueMatches(ctx.ax(), step.element, step.text);
}

}  // namespace

json typeText(Context& ctx, const ElementStep& step) {
  Accessibility& ax = ctx.ax();
  const Element& e = step.element;
  if (step.role == "AXIncrementor") {
    if (stepTo(ctx, e, step.text)) return success("ax");
    return failure("Vanu couldn't set that number.");
  }

  // Stage A: in the background, while another application stays in front.
  if (frontmostPid(ctx.desktop) != step.pid) {
    if (setValue(ctx, step)) return success("ax");
    (void)ax.setAttributeValue(e, "AXFocused", Value(true));
    ctx.clock.sleepFor(120ms);
    // Keys posted to the process go wherever its focus is; when the field
    // did not take the focus, they would change another field, perhaps a
    // password field, so this way is skipped.
    if (keysReach(ax, step.pid, e)) {
      if (const std::string content = currentContent(ax, e); !content.empty()) {
        selectAll(ax, e, content);
        ctx.clock.sleepFor(40ms);
        if (step.text.empty()) (void)keyToApp(ctx, step.pid, KEY_DELETE);
      }
      typeToApp(ctx, step.pid, step.text);
      if (confirmedAfterTyping(ctx, step)) return success("background-keys");
    }
  }

  // Stage B: with the focus borrowed, typing for real.
  (void)ax.setAttributeValue(e, "AXFocused", Value(true));
  ctx.clock.sleepFor(80ms);
  auto focused = [&] { return focusedElement(ax, step.pid); };
  if (takeInput(ctx, step.pid, step.windowId)) {
    auto f = focused();
    if (!f || !(*f == e)) {
      json clicked = clickReal(ctx, step.onScreen, step.pid, e, step.windowId, step.centre);
      if (clicked.value("ok", false) != true) return clicked;
      f = focused();
    }
    if (f) {
      if (isSecure(ax, *f)) return failure(NEVER_PASSWORDS);
      if (*f == e) {
        if (const std::string content = currentContent(ax, e); !content.empty()) {
          if (!selectAll(ax, e, content)) (void)key(ctx, KEY_A, kCGEventFlagMaskCommand);
          ctx.clock.sleepFor(40ms);
          if (step.text.empty()) (void)key(ctx, KEY_DELETE, 0);
        }
        typeUnicode(ctx, step.text, TYPING_PACE_US);
        if (confirmedAfterTyping(ctx, step)) return success("keys");
      }
    }
  }

  // Stage C: the last resort.
  if (valueMatches(ax, e, step.text)) return success("keys");
  if (setValue(ctx, step)) return success("ax");
  if (onCurrentDesktop(ctx, step.windowId))
    return failure("Vanu couldn't type into that field.");
  return failure(inputError(ctx, step.windowId));
}

}  // namespace vanu
