#include "act/entries.h"

#include <algorithm>
#include <chrono>

#include "ax/readers.h"
#include "core/context.h"
#include "input/focus.h"
#include "input/synthetic.h"
#include "windows/catalogue.h"

namespace vanu {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int ENTRY_CLIMB = 10;

// Whether a click at the entry's centre lands on the entry: the spot lies
// in a pop-up of the application in front of everything there (its open
// list, which the application may not place in its accessibility windows:
// Qt's own hit test answers with the button the list covers), or the
// application's element there is the entry or inside it.
bool entryIsAt(Context& ctx, const ElementStep& step, const Element& entry, Point point, bool overPage) {
  const auto front = windowAt(ctx, point);
  if (!front || front->ownerPid != step.pid) return false;
  if (front->layer.value_or(0) > 0) return true;
  Accessibility& ax = ctx.ax();
  const std::optional<Element> found = ax.copyElementAtPosition(ax.createApplication(step.pid), point.x, point.y);
  std::optional<Element> at = found;
  for (int up = 0; at && up < ENTRY_CLIMB; ++up, at = parentOf(ax, *at))
    if (*at == entry) return true;
  // A page's list of suggestions is drawn over the page, often past the
  // edge of the box that holds it; where the browser finds objects by
  // their extents (Firefox), what it finds there is the page beneath. Only
  // plain content may lie beneath, never a control the click could reach.
  if (!overPage || !found) return false;
  const std::string role = str(ax, *found, "AXRole").value_or("");
  return (role == "AXGroup" || role == "AXStaticText" || role == "AXWebArea") && actions(ax, *found).empty();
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

}  // namespace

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
bool clickEntry(Context& ctx, const ElementStep& step, const Element& entry, bool overPage) {
  const auto frame = frameOf(ctx.ax(), entry);
  if (!frame || frame->size.width <= 0 || frame->size.height <= 0) return false;
  const Point centre{frame->midX(), frame->midY()};
  if (!takeInput(ctx, step.pid, step.windowId) || !entryIsAt(ctx, step, entry, centre, overPage) || !realClick(ctx, centre))
    return false;
  ctx.clock.sleepFor(250ms);
  return true;
}

}  // namespace vanu
