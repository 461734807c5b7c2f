#include "act/choose.h"

#include <algorithm>
#include <chrono>

#include "act/press.h"
#include "ax/readers.h"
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
      std::string tidy = clean(label, LABEL_LIMIT);
      if (!tidy.empty()) items.emplace_back(std::move(tidy), child);
      continue;
    }
    if (role == "AXMenuBar") continue;
    if (depth > 0 && !among(CONTAINER_ROLES, role)) continue;
    OptionList below = findMenuItems(ax, child, depth + 1);
    items.insert(items.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  return items;
}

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
  if (!among(LIST_ROLES, step.role)) return failure("That isn't a list to choose from.");
  if (!t.empty() && valueMatches(ax, e, t)) return success("already");

  // Press the choice directly, without opening the list.
  if (auto best = bestMatch(findMenuItems(ax, e), t); best && ax.performAction(*best, "AXPress") == AXError::success) {
    ctx.clock.sleepFor(200ms);
    // A combo box may keep its text while the choice is made; a pop-up
    // button must show it.
    if (valueMatches(ax, e, t) || step.role != "AXPopUpButton") return success("ax");
  }

  // Type the choice into the control.
  if (!t.empty()) {
    if (frontmostPid(ctx.desktop) != step.pid) {
      (void)ax.setAttributeValue(e, "AXFocused", Value(true));
      ctx.clock.sleepFor(150ms);
      if (keysReach(ax, step.pid, e)) {
        typeToApp(ctx, step.pid, t);
        ctx.clock.sleepFor(300ms);
        if (valueMatches(ax, e, t)) return success("background-keys");
      }
      if (!onCurrentDesktop(ctx, step.windowId)) return failure(inputError(ctx, step.windowId));
    }
    if (takeInput(ctx, step.pid, step.windowId)) {
      (void)ax.setAttributeValue(e, "AXFocused", Value(true));
      ctx.clock.sleepFor(150ms);
      if (keysReach(ax, step.pid, e)) {
        typeUnicode(ctx, t, CHOICE_PACE_US);
        ctx.clock.sleepFor(300ms);
        if (valueMatches(ax, e, t)) return success("keys");
      }
    }
  }

  // Open the list and press the choice among what appears.
  (void)ax.performAction(e, "AXPress");
  ctx.clock.sleepFor(350ms);
  OptionList items = findMenuItems(ax, e);
  if (items.empty()) items = findMenuItems(ax, ax.createApplication(step.pid));
  if (auto best = bestMatch(items, t)) {
    if (ax.performAction(*best, "AXPress") != AXError::success) (void)ax.performAction(*best, "AXPick");
    ctx.clock.sleepFor(250ms);
    return success("ax");
  }

  if (!items.empty()) {
    (void)ax.performAction(items.front().second, "AXCancel");
    ctx.clock.sleepFor(150ms);
  }
  if (items.empty() && !t.empty() && frontmostPid(ctx.desktop) == step.pid && keysReach(ax, step.pid, e)) {
    typeUnicode(ctx, t, CHOICE_PACE_US);
    ctx.clock.sleepFor(250ms);
    (void)key(ctx, KEY_RETURN, 0);
    ctx.clock.sleepFor(300ms);
    if (valueMatches(ax, e, t)) return success("keys");
  }
  if (frontmostPid(ctx.desktop) == step.pid) {
    (void)ax.setAttributeValue(e, "AXFocused", Value(true));
    if (keysReach(ax, step.pid, e)) {
      typeUnicode(ctx, t, CHOICE_PACE_US);
      ctx.clock.sleepFor(200ms);
      if (valueMatches(ax, e, t)) return success("keys");
    }
  }
  if (items.empty()) return failure("Vanu couldn't open that list.");
  return failure("\"" + t + "\" isn't one of the choices.");
}

}  // namespace vanu
