#include "act/suggestions.h"

#include <chrono>

#include "act/choose.h"
#include "act/entries.h"
#include "ax/readers.h"
#include "core/context.h"
#include "core/reply.h"
#include "input/focus.h"
#include "input/synthetic.h"
#include "windows/lookup.h"

namespace vanu {

using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t TYPING_PACE_US = 15000;
// How long the page may take to show its suggestions for what was typed.
constexpr auto SUGGESTIONS_WAIT = 2000ms;
constexpr auto SUGGESTIONS_POLL = 150ms;

bool expanded(Accessibility& ax, const Element& box) { return isTrue(ax, box, "AXExpanded"); }

// Chosen: the box shows the suggestion, and its list has closed (while it
// is open, the same text may only have been typed). A box may go on saying
// it is expanded (Firefox, of a search box) once its list holds nothing.
bool chosen(Accessibility& ax, const Element& box, const std::string& label) {
  return showsChoice(ax, box, label) && (!expanded(ax, box) || suggestionsOf(ax, box).empty());
}

// Replaces the box's text with `text` by keys, the focus in the box.
void replaceText(Context& ctx, const std::string& text) {
  (void)key(ctx, KEY_A, kCGEventFlagMaskCommand);
  ctx.clock.sleepFor(40ms);
  if (text.empty())
    (void)key(ctx, KEY_DELETE, 0);
  else
    typeUnicode(ctx, text, TYPING_PACE_US);
}

// Gives the box the keyboard: by its focus, else by a click on it as a
// person would; false when neither does.
bool focusBox(Context& ctx, const ElementStep& step) {
  Accessibility& ax = ctx.ax();
  if (keysReach(ax, step.pid, step.element)) return true;
  (void)ax.setAttributeValue(step.element, "AXFocused", Value(true));
  ctx.clock.sleepFor(150ms);
  if (keysReach(ax, step.pid, step.element)) return true;
  const json clicked = clickReal(ctx, step.onScreen, step.pid, step.element, step.windowId, step.centre);
  return clicked.value("ok", false) == true && keysReach(ax, step.pid, step.element);
}

// Types the wanted text into the box and waits for the suggestions it
// brings; none when the box could not be typed into or offered nothing.
OptionList typeForSuggestions(Context& ctx, const ElementStep& step) {
  if (!focusBox(ctx, step)) return {};
  replaceText(ctx, step.text);
  OptionList suggestions;
  for (auto waited = 0ms; waited < SUGGESTIONS_WAIT && suggestions.empty(); waited += SUGGESTIONS_POLL) {
    ctx.clock.sleepFor(SUGGESTIONS_POLL);
    suggestions = suggestionsOf(ctx.ax(), step.element);
  }
  return suggestions;
}

// Puts back what the box held and closes the list typing opened, then
// answers `error`; where the box cannot be put back, the reply says so.
json putBack(Context& ctx, const ElementStep& step, const std::string& before, const std::string& error) {
  Accessibility& ax = ctx.ax();
  if (shown(ax, step.element) != before && focusBox(ctx, step)) {
    replaceText(ctx, before);
    ctx.clock.sleepFor(300ms);
  }
  // Escape goes to the box, whose list takes it.
  if (expanded(ax, step.element) && keysReach(ax, step.pid, step.element)) {
    (void)key(ctx, KEY_ESCAPE, 0);
    ctx.clock.sleepFor(150ms);
  }
  if (shown(ax, step.element) == before) return failure(error);
  return failure("Vanu couldn't choose that, and couldn't put back what was in the box. Please check it.");
}

}  // namespace

OptionList suggestionsOf(Accessibility& ax, const Element& box) {
  OptionList suggestions;
  const auto linked = attr(ax, box, "AXLinkedUIElements");
  for (const Element& list : linked ? linked->elements().value_or(std::vector<Element>{}) : std::vector<Element>{}) {
    // The list's own entries are one level below it.
    OptionList entries = findMenuItems(ax, list, 1);
    suggestions.insert(suggestions.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
  }
  return suggestions;
}

json chooseSuggestion(Context& ctx, const ElementStep& step) {
  Accessibility& ax = ctx.ax();
  const Element& box = step.element;
  const std::string& t = step.text;
  if (t.empty()) return failure("\"\" isn't one of the choices.");
  const std::string before = shown(ax, box);

  // A page hears only typed keys: the choice is typed in front.
  if (!takeInput(ctx, step.pid, step.windowId)) return failure(inputError(ctx, step.windowId));
  OptionList suggestions = typeForSuggestions(ctx, step);
  if (suggestions.empty()) return putBack(ctx, step, before, "Vanu couldn't open that list.");
  auto best = bestOption(suggestions, t);
  if (!best) return putBack(ctx, step, before, "\"" + t + "\" isn't one of the choices.");

  // The suggestion's own action; some pages answer it and do nothing
  // (a page that takes a suggestion only from a pointer, in Chromium),
  // and then the suggestion is clicked where it is drawn.
  if (ax.performAction(best->second, "AXPress") == AXError::success) {
    ctx.clock.sleepFor(300ms);
    if (chosen(ax, box, best->first)) return success("ax");
    // The action may have taken the focus from the box, and the page
    // closed its list: typed again, the suggestions come back.
    if (!expanded(ax, box) || !keysReach(ax, step.pid, box)) {
      suggestions = typeForSuggestions(ctx, step);
      best = bestOption(suggestions, t);
    }
  }
  if (best && clickEntry(ctx, step, best->second, true)) {
    ctx.clock.sleepFor(100ms);
    if (chosen(ax, box, best->first)) return success("mouse");
  }
  return putBack(ctx, step, before, "Vanu pressed that, but it didn't change.");
}

}  // namespace vanu
