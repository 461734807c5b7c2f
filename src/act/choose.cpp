#include "act/choose.h"

#include <algorithm>
#include <chrono>

#include "act/press.h"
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
constexpr int ENTRY_CLIMB = 10;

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

// The option that best fits `text`, with its label; none when the fit is
// doubtful.
std::optional<std::pair<std::string, Element>> bestOption(const OptionList& items, std::string_view text) {
  const auto best = bestMatch(items, text);
  if (!best) return std::nullopt;
  for (const auto& item : items)
    if (item.second == *best) return item;
  return std::nullopt;
}

std::string shown(Accessibility& ax, const Element& e) { return str(ax, e, "AXValue").value_or(""); }

// Whether the control shows that choice itself: the whole label, not a
// phrase of it (a pop-up showing "CVS Main Street" has not chosen "CVS").
bool showsChoice(Accessibility& ax, const Element& e, const std::string& label) {
  return canonicallyEqual(normalized(shown(ax, e)), normalized(label));
}

// Whether the list of `items` is open: the control says so, or else its
// entries stand inside the window (a closed list's entries have no place,
// or one at the screen's corner).
bool listOpen(Context& ctx, const ElementStep& step, const OptionList& items) {
  Accessibility& ax = ctx.ax();
  if (auto expanded = attr(ax, step.element, "AXExpanded"); expanded && expanded->get<bool>())
    return *expanded->get<bool>();
  if (items.empty()) return false;
  const auto frame = frameOf(ax, items.front().second);
  const auto window = cgWindow(ctx, step.windowId);
  return frame && window && frame->size.width > 0 && frame->size.height > 0 && contains(window->frame(), frame->origin);
}

// Closes a list left open: as the control allows, else with Escape while
// the application is in front (only while the list is open: Escape would
// otherwise go to the window, and may cancel a dialog).
void closeList(Context& ctx, const ElementStep& step, const OptionList& items) {
  if (!listOpen(ctx, step, items)) return;
  (void)ctx.ax().performAction(items.front().second, "AXCancel");
  ctx.clock.sleepFor(150ms);
  if (listOpen(ctx, step, items) && frontmostPid(ctx.desktop) == step.pid) {
    (void)key(ctx, KEY_ESCAPE, 0);
    ctx.clock.sleepFor(150ms);
  }
}

// Whether a click at the entry's centre lands on the entry: the spot lies
// in a pop-up of the application in front of everything there (its open
// list, which the application may not place in its accessibility windows:
// Qt's own hit test answers with the button the list covers), or the
// application's element there is the entry or inside it.
bool entryIsAt(Context& ctx, const ElementStep& step, const Element& entry, Point point) {
  const auto front = windowAt(ctx, point);
  if (!front || front->ownerPid != step.pid) return false;
  if (front->layer.value_or(0) > 0) return true;
  Accessibility& ax = ctx.ax();
  std::optional<Element> at = ax.copyElementAtPosition(ax.createApplication(step.pid), point.x, point.y);
  for (int up = 0; at && up < ENTRY_CLIMB; ++up, at = parentOf(ax, *at))
    if (*at == entry) return true;
  return false;
}

// Whether a pop-up of the application (an open list or menu, in a window of
// its own above the others) is on screen: it has the keyboard while open.
bool popUpShown(Context& ctx, Pid pid) {
  auto list = ctx.windowServer().copyWindowInfo(kCGWindowListOptionOnScreenOnly, 0);
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const WindowDescription& d) {
    const WindowRecord r = WindowRecord::from(d);
    return r.onScreen && r.ownerPid == pid && r.layer.value_or(0) > 0;
  });
}

// Chooses the entry at `index` of the open list with keys, as a person
// would: to the first entry, down to this one, Return. Only while the
// list is open in a pop-up of the application in front, which then has
// the keyboard: anywhere else Return could send a form.
bool chooseByKeys(Context& ctx, const ElementStep& step, const OptionList& items, size_t index) {
  if (frontmostPid(ctx.desktop) != step.pid || !listOpen(ctx, step, items) || !popUpShown(ctx, step.pid))
    return false;
  if (!key(ctx, KEY_HOME, 0)) return false;
  for (size_t i = 0; i < index; ++i) (void)key(ctx, KEY_DOWN, 0);
  (void)key(ctx, KEY_RETURN, 0);
  ctx.clock.sleepFor(250ms);
  return true;
}

// Clicks an entry of the open list as a person would; false when it could
// not be clicked, or something else lies at its centre.
bool clickEntry(Context& ctx, const ElementStep& step, const Element& entry) {
  const auto frame = frameOf(ctx.ax(), entry);
  if (!frame || frame->size.width <= 0 || frame->size.height <= 0) return false;
  const Point centre{frame->midX(), frame->midY()};
  if (!takeInput(ctx, step.pid, step.windowId) || !entryIsAt(ctx, step, entry, centre) || !realClick(ctx, centre))
    return false;
  ctx.clock.sleepFor(250ms);
  return true;
}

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
  if (!among(LIST_ROLES, step.role)) return failure("That isn't a list to choose from.");
  if (!t.empty() && valueMatches(ax, e, t)) return success("already");
  const std::string before = shown(ax, e);

  // Choose the entry without opening the list. Some bridges answer the
  // press and ignore it (Qt): only what the control then shows counts.
  OptionList items = findMenuItems(ax, e);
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
