#include "act/choose.h"

#include <algorithm>
#include <chrono>

#include "act/entries.h"
#include "act/press.h"
#include "act/suggestions.h"
#include "ax/readers.h"
#include "ax/static_texts.h"
#include "ax/text.h"
#include "core/context.h"
#include "input/focus.h"
#include "input/synthetic.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"
#include "core/reply.h"
#include "ax/roles.h"

namespace vanu {

using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int MAX_MENU_DEPTH = 7;
constexpr int LABEL_LIMIT = 200;
constexpr std::uint32_t CHOICE_PACE_US = 15000;

const std::vector<std::string> LIST_ROLES = {"AXPopUpButton", "AXComboBox", "AXMenuButton"};
const std::vector<std::string> PRESS_ROLES = {"AXRadioButton", "AXCheckBox", "AXMenuItem"};
const std::vector<std::string> CONTAINER_ROLES = {"AXMenu", "AXList", "AXGroup", "AXScrollArea", "AXWindow"};

// Whether a text box says it opens a list: it has a pop-up or
// suggestions, it can be expanded, or it controls other elements.
bool announcesList(Accessibility& ax, const Element& box) {
  if (isTrue(ax, box, "AXHasPopup") || attr(ax, box, "AXExpanded")) return true;
  const auto linked = attr(ax, box, "AXLinkedUIElements");
  const auto elements = linked ? linked->elements() : std::nullopt;
  return elements && !elements->empty();
}

}  // namespace

OptionList findMenuItems(Accessibility& ax, const Element& element, int depth) {
  OptionList items;
  if (depth > MAX_MENU_DEPTH) return items;
  for (const Element& child : children(ax, element)) {
    const std::string role = str(ax, child, "AXRole").value_or("");
    if (role == "AXMenuItem" || role == "AXListBoxOption" || (role == "AXStaticText" && depth > 0)) {
      std::optional<std::string> label = str(ax, child, "AXTitle");
      if (!label) label = str(ax, child, "AXValue");
      if (!label) label = str(ax, child, "AXDescription");
      std::string tidy = withoutListMarker(clean(label, LABEL_LIMIT));
      if (!tidy.empty()) items.emplace_back(std::move(tidy), child);
      continue;
    }
    // A row of a list that holds its text in labels inside it (GTK 4's
    // drop-down) is an entry too.
    if (role == "AXRow" && depth > 0) {
      std::vector<std::string> texts;
      staticTexts(ax, child, 0, texts);
      std::string joined;
      for (const std::string& text : texts) joined += (joined.empty() ? "" : " ") + text;
      std::string tidy = clean(joined, LABEL_LIMIT);
      if (!tidy.empty()) items.emplace_back(std::move(tidy), child);
      continue;
    }
    // A pop-up's own button holds the choice it shows, not its list.
    if (role == "AXMenuBar" || (role == "AXButton" && depth == 0)) continue;
    if (depth > 0 && !among(CONTAINER_ROLES, role)) continue;
    OptionList below = findMenuItems(ax, child, depth + 1);
    items.insert(items.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  return items;
}

namespace {

// A choice that did not take must not leave another one behind: what the
// control showed before is chosen again.
json notChosen(Context& ctx, const ElementStep& step, const std::string& before, const OptionList& items,
               const std::string& error) {
  Accessibility& ax = ctx.ax();
  if (canonicallyEqual(normalized(shown(ax, step.element)), normalized(before))) return failure(error);
  for (const auto& [label, entry] : items)
    if (canonicallyEqual(normalized(label), normalized(before)) &&
        ax.performAction(entry, "AXPress") == AXError::success) {
      ctx.clock.sleepFor(200ms);
      break;
    }
  closeList(ctx, step, items);
  if (showsChoice(ax, step.element, before)) return failure(error);
  return failure("Vanu couldn't choose that, and couldn't put back what was chosen before. Please check the list.");
}

}  // namespace

json chooseFromList(Context& ctx, const ElementStep& step) {
  Accessibility& ax = ctx.ax();
  const Element& e = step.element;
  const std::string& t = step.text;
  if (step.role == "AXMenuItem") {
    (void)ax.performAction(e, "AXPress");
    return success("ax");
  }
  // A radio button or check box: pressed, and confirmed where it can be.
  if (among(PRESS_ROLES, step.role)) return pressControl(ctx, step, true);
  // A page's text box that announces a list of suggestions (it says it
  // expands, or names the list it controls) is a suggestion box, whatever
  // its role says: a search box that suggests medications.
  if (step.role == "AXTextField" && step.page && announcesList(ax, e)) return chooseSuggestion(ctx, step);
  if (!among(LIST_ROLES, step.role)) return failure("That isn't a list to choose from.");
  if (!t.empty() && valueMatches(ax, e, t)) return success("already");
  const std::string before = shown(ax, e);

  // A page's text box whose suggestions come in a list it controls as one
  // types: what is typed there is no choice until a suggestion is taken.
  OptionList items = findMenuItems(ax, e);
  if (step.role == "AXComboBox" && items.empty() && step.page) return chooseSuggestion(ctx, step);

  // Choose the entry without opening the list. Some bridges answer the
  // press and ignore it (Qt): only what the control then shows counts.
  const auto direct = bestOption(items, t);
  if (direct && ax.performAction(direct->second, "AXPress") == AXError::success) {
    ctx.clock.sleepFor(200ms);
    if (showsChoice(ax, e, direct->first)) return success("ax");
  }

  // Type the choice into the control; with the entries known, only the
  // best of them shown counts.
  auto typedIn = [&] { return direct ? showsChoice(ax, e, direct->first) : valueMatches(ax, e, t); };
  if (!t.empty()) {
    if (frontmostPid(ctx.desktop) != step.pid) {
      (void)ax.setAttributeValue(e, "AXFocused", Value(true));
      ctx.clock.sleepFor(150ms);
      if (keysReach(ax, step.pid, e)) {
        typeToApp(ctx, step.pid, t);
        ctx.clock.sleepFor(300ms);
        if (typedIn()) return success("background-keys");
      }
      if (!onCurrentDesktop(ctx, step.windowId)) return notChosen(ctx, step, before, items, inputError(ctx, step.windowId));
    }
    if (takeInput(ctx, step.pid, step.windowId)) {
      (void)ax.setAttributeValue(e, "AXFocused", Value(true));
      ctx.clock.sleepFor(150ms);
      if (keysReach(ax, step.pid, e)) {
        typeUnicode(ctx, t, CHOICE_PACE_US);
        ctx.clock.sleepFor(300ms);
        if (typedIn()) return success("keys");
      }
    }
  }

  // Open the list and choose among what appears: by the entry's own
  // action, else by a click on it, as a person would. A list that no
  // action opens (GTK 4's drop-down) is opened by a click on the control.
  const bool pressed = ax.performAction(e, "AXPress") == AXError::success;
  ctx.clock.sleepFor(350ms);
  items = findMenuItems(ax, e);
  if (!pressed && !listOpen(ctx, step, items) && clickReal(ctx, step.onScreen, step.pid, e, step.windowId, step.centre).value("ok", false)) {
    ctx.clock.sleepFor(350ms);
    items = findMenuItems(ax, e);
  }
  if (items.empty()) items = findMenuItems(ax, ax.createApplication(step.pid));
  if (const auto best = bestOption(items, t)) {
    if (ax.performAction(best->second, "AXPress") != AXError::success) (void)ax.performAction(best->second, "AXPick");
    ctx.clock.sleepFor(250ms);
    if (showsChoice(ax, e, best->first)) {
      closeList(ctx, step, items);
      return success("ax");
    }
    // A person's way: keys in the open list (whose entries may not say
    // where they are drawn: GTK 4 places a popover's entries as if in its
    // window), else a click on the entry.
    const auto index = static_cast<size_t>(std::find(items.begin(), items.end(), *best) - items.begin());
    if (chooseByKeys(ctx, step, items, index) && showsChoice(ax, e, best->first)) {
      closeList(ctx, step, items);
      return success("keys");
    }
    if (listOpen(ctx, step, items) && clickEntry(ctx, step, best->second) && showsChoice(ax, e, best->first)) {
      closeList(ctx, step, items);
      return success("mouse");
    }
    return notChosen(ctx, step, before, items, "Vanu pressed that, but it didn't change.");
  }

  closeList(ctx, step, items);
  if (items.empty() && !t.empty() && frontmostPid(ctx.desktop) == step.pid && keysReach(ax, step.pid, e)) {
    typeUnicode(ctx, t, CHOICE_PACE_US);
    ctx.clock.sleepFor(250ms);
    (void)key(ctx, KEY_RETURN, 0);
    ctx.clock.sleepFor(300ms);
    if (valueMatches(ax, e, t)) return success("keys");
  }
  if (items.empty()) return notChosen(ctx, step, before, items, "Vanu couldn't open that list.");
  return notChosen(ctx, step, before, items, "\"" + t + "\" isn't one of the choices.");
}

}  // namespace vanu
