#include "act/type_text.h"

#include <unicode/unistr.h>

#include <chrono>
#include <cstdlib>

#include "ax/matching.h"
#include "act/stepper.h"
#include "ax/readers.h"
#include "ax/roles.h"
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

const char* const LEFT_CHANGED =
    "Vanu couldn't type into that field, and couldn't put back what was in it. Please check the field.";

// The field's content as text; "" when absent or not text.
std::string currentContent(Accessibility& ax, const Element& e) { return str(ax, e, "AXValue").value_or(""); }

// Selects the whole current content so that typing replaces it; false when
// the selection could not be written.
bool selectAll(Accessibility& ax, const Element& e, const std::string& content) {
  const auto units = icu::UnicodeString::fromUTF8(content).length();
  return ax.setAttributeValue(e, "AXSelectedTextRange", Value(Range{0, units})) == AXError::success;
}

// Whether the field holds the text asked for; a number field's value is a
// number, which "6" is when it is 6.
bool holdsTyped(Accessibility& ax, const ElementStep& step) {
  if (step.role != "AXIncrementor") return valueMatches(ax, step.element, step.text);
  const auto value = attr(ax, step.element, "AXValue");
  const auto number = value ? value->number() : std::nullopt;
  const std::string want = normalized(step.text);
  char* end = nullptr;
  const double wanted = std::strtod(want.c_str(), &end);
  return number && !want.empty() && end == want.c_str() + want.size() && wanted == *number;
}

bool confirmedAfterTyping(Context& ctx, const ElementStep& step) {
  for (int check = 0; check < TYPING_CHECKS; ++check) {
    ctx.clock.sleepFor(120ms);
    if (holdsTyped(ctx.ax(), step)) return true;
  }
  return false;
}


bool setValue(Context& ctx, const ElementStep& step) {
  if (ctx.ax().setAttributeValue(step.element, "AXValue", Value(step.text)) != AXError::success) return false;
  ctx.clock.sleepFor(150ms);
  return valueMatches(ctx.ax(), step.element, step.text);
}

// Replaces the field's content by typing in front, where the keys reach
// it: the old content selected (or emptied by Delete when the text is
// empty), then the text, and Return for a spreadsheet's cell.
bool typeInFront(Context& ctx, const ElementStep& step, bool web, bool cell) {
  Accessibility& ax = ctx.ax();
  // A page's number field reads as a number, not text: its text is
  // selected by the keys whatever it holds. Typing into a cell replaces
  // what it held; selecting all first would select the sheet.
  if (const std::string content = cell ? "" : currentContent(ax, step.element); !content.empty() || web) {
    if (content.empty() || !selectAll(ax, step.element, content)) (void)key(ctx, KEY_A, kCGEventFlagMaskCommand);
    ctx.clock.sleepFor(40ms);
    if (step.text.empty()) (void)key(ctx, KEY_DELETE, 0);
  }
  typeUnicode(ctx, step.text, TYPING_PACE_US);
  if (cell) (void)key(ctx, KEY_RETURN, 0);
  return confirmedAfterTyping(ctx, step);
}

// After a failed type, puts back what the field held before, by the way
// typing went (keys in a page; elsewhere a written value first); true when
// the field reads as before again.
bool putBack(Context& ctx, const ElementStep& step, const std::string& before, bool web, bool cell) {
  Accessibility& ax = ctx.ax();
  if (currentContent(ax, step.element) == before) return true;
  ElementStep back = step;
  back.text = before;
  if (!web && !cell && setValue(ctx, back)) return true;
  // Nothing empties a spreadsheet's cell where accessibility sees it.
  if (cell && before.empty()) return false;
  if (frontmostPid(ctx.desktop) != step.pid || !keysReach(ax, step.pid, step.element)) return false;
  return typeInFront(ctx, back, web, cell) && currentContent(ax, step.element) == before;
}

// The roles that take typed text: fields (a spreadsheet's cell, a date of
// parts and a page's editor among them), combo boxes, number fields.
const std::vector<std::string> TYPED_ROLES = {"AXTextField", "AXTextArea", "AXComboBox", "AXIncrementor"};

}  // namespace

json typeText(Context& ctx, const ElementStep& step) {
  Accessibility& ax = ctx.ax();
  const Element& e = step.element;
  // Typing aimed at a button, a link or a check box would click it to give
  // it the focus, and press it: nothing is done to what takes no text.
  if (!among(TYPED_ROLES, step.role)) return failure("That isn't a field Vanu can type into, so Vanu didn't touch it.");
  // In a web page, a value written through accessibility shows in the
  // field, yet Firefox tells the page nothing, and the form would send the
  // old value: only typed keys change a page's field.
  const bool web = step.page.has_value();
  if (step.role == "AXIncrementor" && !web) {
    if (stepTo(ctx, e, step.text)) return success("ax");
    return failure("Vanu couldn't set that number.");
  }

  // A spreadsheet's cell shows typed text only once Return ends the edit:
  // it is typed into for real, in front, never in the background, where
  // keys left unconfirmed would wait in the cell to be typed over.
  const bool cell = str(ax, e, "AXSubrole") == SHEET_CELL_SUBROLE;
  // Nothing empties a cell where accessibility sees it: Delete on the cell
  // empties it unseen (Calc goes on reading the old text), and selecting
  // its text for Delete selects the whole sheet when the cell is not being
  // edited. Nothing is pressed.
  if (cell && step.text.empty()) return failure("Vanu couldn't type into that field.");
  const std::string before = currentContent(ax, e);

  // Stage A: in the background, while another application stays in front.
  if (frontmostPid(ctx.desktop) != step.pid && !cell) {
    if (!web && setValue(ctx, step)) return success("ax");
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
  // A page's number field takes the focus in the text box inside it.
  auto focusedHere = [&](const std::optional<Element>& f) { return f && (*f == e || keysReach(ax, step.pid, e)); };
  if (takeInput(ctx, step.pid, step.windowId)) {
    auto f = focused();
    if (!focusedHere(f)) {
      json clicked = clickReal(ctx, step.onScreen, step.pid, e, step.windowId, step.centre);
      if (clicked.value("ok", false) != true) return clicked;
      f = focused();
    }
    if (f) {
      if (isSecure(ax, *f)) return failure(NEVER_PASSWORDS);
      if (focusedHere(f) && typeInFront(ctx, step, web, cell)) return success("keys");
    }
  }

  // Stage C: the last resort.
  if (holdsTyped(ax, step)) return success("keys");
  if (!web && setValue(ctx, step)) return success("ax");
  // A field left half typed (a dose holding "25" of "250 mg") is worse
  // than one left alone.
  if (!putBack(ctx, step, before, web, cell)) return failure(LEFT_CHANGED);
  if (onCurrentDesktop(ctx, step.windowId))
    return failure("Vanu couldn't type into that field.");
  return failure(inputError(ctx, step.windowId));
}

}  // namespace vanu
