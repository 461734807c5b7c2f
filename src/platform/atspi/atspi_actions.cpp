// Actions and writes: AX actions done through AT-SPI's Action, Selection,
// Component and Value interfaces, and the attributes that can be set.
#include <algorithm>
#include <cmath>

#include "platform/atspi/atspi_actions.h"
#include "platform/atspi/atspi_tree.h"

namespace vanu::platform::atspi {

namespace {

// Controls offer a handful of actions (press, activate, expand, the menu);
// an object that claims more is not asked the names of the rest, which
// would cost a call each.
constexpr std::int32_t MAX_ACTIONS = 32;

// The names of an object's actions, in order, given its GetActions reply.
// GetActions gives each action's localized name (GTK says "Click", and
// "Klicken" in German), so the names the toolkit defines ("click") are
// asked for one by one, all in one batch.
std::vector<std::string> actionNamesOf(Tree& tree, const Ref& ref, const Message& getActions) {
  Reader r(getActions);
  auto actions = r.enter();
  if (!actions || r.type() != DBUS_TYPE_ARRAY) return {};
  std::int32_t count = 0;
  for (; actions->type() == DBUS_TYPE_STRUCT && count < MAX_ACTIONS; actions->next()) ++count;
  Batch batch(tree.bus());
  std::vector<size_t> calls;
  for (std::int32_t i = 0; i < count; ++i) {
    Message call = Message::call(ref, ACTION, "GetName");
    call.add(i);
    calls.push_back(batch.add(std::move(call)));
  }
  std::vector<std::string> names;
  for (size_t call : calls) names.push_back(Reader(batch.reply(call)).string().value_or(""));
  return names;
}

AXError doAction(Tree& tree, const Ref& ref, size_t index) {
  Message call = Message::call(ref, ACTION, "DoAction");
  call.add(static_cast<std::int32_t>(index));
  return tree.succeeded(std::move(call)) ? AXError::success : AXError::cannotComplete;
}

AXError selectChild(Tree& tree, const Ref& container, std::int32_t index) {
  Message call = Message::call(container, SELECTION, "SelectChild");
  call.add(index);
  const Message reply = tree.call(std::move(call));
  if (!reply.ok()) return AXError::actionUnsupported;
  return Reader(reply).boolean().value_or(false) ? AXError::success : AXError::cannotComplete;
}

std::optional<std::int32_t> indexInParent(Tree& tree, const Ref& ref) {
  const auto index = Reader(tree.call(Message::call(ref, ACCESSIBLE, "GetIndexInParent"))).int32();
  if (!index || *index < 0) return std::nullopt;
  return index;
}

// Chooses an entry of a combo box's list through the combo box's
// Selection, which counts the entries as its children: none when `item` is
// no such entry, else whether the choice was taken. GTK holds its entries
// in a menu right below the combo box; Java in a list inside a scroll pane
// inside the pop-up menu, each entry a label.
std::optional<bool> chooseInPopUp(Tree& tree, const Ref& item) {
  static constexpr int MAX_LIST_DEPTH = 5;
  Facts facts(item);
  tree.load({&facts}, ROLE);
  if (facts.gone || (facts.role != ATSPI_ROLE_MENU_ITEM && facts.role != ATSPI_ROLE_LABEL &&
                     facts.role != ATSPI_ROLE_LIST_ITEM))
    return std::nullopt;
  std::optional<Ref> comboBox = tree.parentOf(item);
  for (int up = 0; comboBox && up < MAX_LIST_DEPTH; ++up) {
    Facts box(*comboBox);
    tree.load({&box}, ROLE | INTERFACES);
    if (box.gone) return std::nullopt;
    if (box.role == ATSPI_ROLE_COMBO_BOX) {
      if (!(box.interfaces & HAS_SELECTION)) return std::nullopt;
      const auto index = indexInParent(tree, item);
      if (!index) return std::nullopt;
      return selectChild(tree, *comboBox, *index) == AXError::success;
    }
    comboBox = tree.parentOf(*comboBox);
  }
  return std::nullopt;
}

// Selects an object among its parent's children.
AXError pickInParent(Tree& tree, const Ref& ref) {
  const auto parent = tree.parentOf(ref);
  const auto index = indexInParent(tree, ref);
  if (!parent || !index) return AXError::actionUnsupported;
  return selectChild(tree, *parent, *index);
}

// Closes the open pop-up an entry belongs to: its combo box, a few levels
// up, pressed again while it shows its list.
AXError closePopUp(Tree& tree, const Ref& ref) {
  Ref at = ref;
  for (int up = 0; up < 4; ++up) {
    Facts facts(at);
    tree.load({&facts}, ROLE);
    if (facts.gone) return AXError::invalidUIElement;
    if (facts.role == ATSPI_ROLE_COMBO_BOX) {
      if (!facts.has(ATSPI_STATE_EXPANDED)) return AXError::success;
      const std::vector<std::string> names = actionNamesOf(tree, at, tree.call(Message::call(at, ACTION, "GetActions")));
      for (size_t i = 0; i < names.size(); ++i)
        if (axActionOf(names[i]) == std::string_view("AXPress")) return doAction(tree, at, i);
      return AXError::actionUnsupported;
    }
    const auto parent = tree.parentOf(at);
    if (!parent) break;
    at = *parent;
  }
  return AXError::actionUnsupported;
}

Message setCurrentValue(const Ref& ref, double value) {
  Message call = Message::call(ref, "org.freedesktop.DBus.Properties", "Set");
  call.add(VALUE).add("CurrentValue").add(dbus::VariantDouble{value});
  return call;
}

AXError step(Tree& tree, const Ref& ref, bool up) {
  Batch batch(tree.bus());
  const size_t now = batch.add(Message::property(ref, VALUE, "CurrentValue"));
  const size_t increment = batch.add(Message::property(ref, VALUE, "MinimumIncrement"));
  const auto current = Reader(batch.reply(now)).number();
  if (!current) return AXError::actionUnsupported;
  double by = Reader(batch.reply(increment)).number().value_or(1);
  if (!(by > 0)) by = 1;
  return tree.call(setCurrentValue(ref, *current + (up ? by : -by))).ok() ? AXError::success : AXError::cannotComplete;
}

}  // namespace

std::optional<std::vector<std::string>> actionsOf(Tree& tree, const Ref& ref) {
  Batch batch(tree.bus());
  const size_t interfaces = batch.add(Message::call(ref, ACCESSIBLE, "GetInterfaces"));
  const size_t actions = batch.add(Message::call(ref, ACTION, "GetActions"));
  const auto names = Reader(batch.reply(interfaces)).strings();
  if (!names) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& name : actionNamesOf(tree, ref, batch.reply(actions)))
    if (const char* ax = axActionOf(name)) out.push_back(ax);
  if (interfaceBits(*names) & HAS_VALUE) {
    out.push_back("AXIncrement");
    out.push_back("AXDecrement");
  }
  return out;
}

AXError perform(Tree& tree, const Ref& ref, std::string_view axAction) {
  if (axAction == "AXIncrement" || axAction == "AXDecrement") return step(tree, ref, axAction == "AXIncrement");
  const Message reply = tree.call(Message::call(ref, ACTION, "GetActions"));
  const std::vector<std::string> names = actionNamesOf(tree, ref, reply);
  // An entry of a pop-up: a web page's option selects itself; a GTK combo
  // box's item does nothing while its menu is closed, but the combo box
  // takes the choice through its Selection.
  if (axAction == "AXPress" || axAction == "AXPick") {
    const bool selects = std::find(names.begin(), names.end(), "select") != names.end();
    if (!selects)
      if (const auto chosen = chooseInPopUp(tree, ref)) return *chosen ? AXError::success : AXError::cannotComplete;
    if (axAction == "AXPick" && !selects) return pickInParent(tree, ref);
  }
  if (axAction == "AXCancel") return closePopUp(tree, ref);
  if (axAction == "AXScrollToVisible") {
    Message call = Message::call(ref, COMPONENT, "ScrollTo");
    call.add(static_cast<std::uint32_t>(ATSPI_SCROLL_ANYWHERE));
    const Message answer = tree.call(std::move(call));
    if (!answer.ok()) return AXError::actionUnsupported;
    return Reader(answer).boolean().value_or(false) ? AXError::success : AXError::cannotComplete;
  }
  if (!reply.ok()) return AXError::actionUnsupported;
  for (size_t i = 0; i < names.size(); ++i) {
    const char* ax = axActionOf(names[i]);
    if (ax && axAction == ax) return doAction(tree, ref, i);
  }
  return AXError::actionUnsupported;
}

namespace {

// The first focusable object inside a field, in reading order, looked for
// a few levels down (Chromium keeps a date's parts two groups deep).
std::optional<Ref> firstFocusablePart(Tree& tree, const std::vector<Ref>& children, int levels) {
  std::vector<std::unique_ptr<Facts>> owned;
  for (const Facts* child : tree.factsOf(children, ROLE | CHILDREN, owned)) {
    if (child->gone) continue;
    if (child->has(ATSPI_STATE_FOCUSABLE)) return child->ref;
    if (levels > 1)
      if (auto inside = firstFocusablePart(tree, child->children, levels - 1)) return inside;
  }
  return std::nullopt;
}

}  // namespace

AXError write(Tree& tree, const Ref& ref, std::string_view attribute, const Value& value) {
  Facts facts(ref);
  tree.load({&facts}, ROLE | INTERFACES);
  auto answered = [&](Message call) { return tree.succeeded(std::move(call)) ? AXError::success : AXError::cannotComplete; };
  if (attribute == "AXSelectedTextRange") {
    const Range* range = value.get<Range>();
    if (!range || range->location < 0 || range->length < 0) return AXError::illegalArgument;
    if (!(facts.interfaces & HAS_TEXT)) return AXError::attributeUnsupported;
    const auto start = static_cast<std::int32_t>(range->location);
    const auto end = static_cast<std::int32_t>(range->location + range->length);
    const bool has = Reader(tree.call(Message::call(ref, TEXT, "GetNSelections"))).int32().value_or(0) > 0;
    Message call = has ? Message::call(ref, TEXT, "SetSelection") : Message::call(ref, TEXT, "AddSelection");
    if (has) call.add(std::int32_t{0});
    call.add(start).add(end);
    return answered(std::move(call));
  }
  if (facts.gone) return AXError::invalidUIElement;
  if (attribute == "AXFocused") {
    if (!(facts.interfaces & HAS_COMPONENT)) return AXError::attributeUnsupported;
    // A field made of parts (a date's month, day and year) takes the focus
    // in its first part, where typing it begins; a browser's own date field
    // would give it back to the part focused last.
    if (!facts.has(ATSPI_STATE_FOCUSABLE) || facts.role == ATSPI_ROLE_DATE_EDITOR) {
      static constexpr int PART_LEVELS = 3;
      tree.load({&facts}, CHILDREN);
      if (const auto part = firstFocusablePart(tree, facts.children, PART_LEVELS))
        return answered(Message::call(*part, COMPONENT, "GrabFocus"));
    }
    return answered(Message::call(ref, COMPONENT, "GrabFocus"));
  }
  if (attribute == "AXValue") {
    if (const auto text = value.text()) {
      if (!(facts.interfaces & HAS_EDITABLE_TEXT)) return AXError::attributeUnsupported;
      Message call = Message::call(ref, EDITABLE_TEXT, "SetTextContents");
      call.add(*text);
      return answered(std::move(call));
    }
    if (const auto number = value.number()) {
      if (!(facts.interfaces & HAS_VALUE)) return AXError::attributeUnsupported;
      return tree.call(setCurrentValue(ref, *number)).ok() ? AXError::success : AXError::cannotComplete;
    }
    return AXError::illegalArgument;
  }
  return AXError::attributeUnsupported;
}

// Asks each level which child is under the point; for a bridge that does
// not answer that, reads each level's children's positions instead, the
// last one drawn (the last child) on top.
namespace {

constexpr size_t MAX_LOOKED_THROUGH = 32;

// A showing child of one of `children` (the last drawn first) whose
// extents hold the point; none when there is none.
std::optional<Ref> underThrough(Tree& tree, const std::vector<const Facts*>& children, AtspiStateType state,
                                Point point) {
  std::vector<Ref> below;
  for (auto c = children.rbegin(); c != children.rend() && below.size() < MAX_LOOKED_THROUGH; ++c)
    if ((*c)->has(state)) below.push_back((*c)->ref);
  std::vector<std::unique_ptr<Facts>> owned;
  // Every holder's children read together, then looked at holder by holder.
  std::vector<Ref> all;
  std::vector<size_t> ends;
  for (const Facts* holder : tree.factsOf(below, CHILDREN, owned)) {
    all.insert(all.end(), holder->children.begin(), holder->children.end());
    ends.push_back(all.size());
  }
  const auto grandchildren = tree.factsOf(all, ROLE | EXTENTS, owned);
  for (size_t h = 0, from = 0; h < ends.size(); from = ends[h++])
    for (size_t i = ends[h]; i-- > from;) {
      const Facts* g = grandchildren[i];
      if (g->has(state) && g->extents && contains(*g->extents, point)) return g->ref;
    }
  return std::nullopt;
}

// The deepest showing object below `object` whose extents hold the point,
// the last drawn of siblings that overlap.
Ref deepestByExtents(Tree& tree, Ref object, Point point) {
  for (int depth = 0; depth < 64; ++depth) {
    // A sheet would list every cell it could make.
    if (tree.isSheet(object)) return object;
    Facts f(object);
    tree.load({&f}, CHILDREN);
    std::vector<std::unique_ptr<Facts>> owned;
    const auto children = tree.factsOf(f.children, ROLE | EXTENTS, owned);
    // What is SHOWING (Firefox keeps the pages of tabs behind, VISIBLE,
    // at the same place); GTK 4.8 says VISIBLE of what it shows, never
    // SHOWING.
    const bool saysShowing =
        std::any_of(children.begin(), children.end(), [](const Facts* c) { return c->has(ATSPI_STATE_SHOWING); });
    const auto state = saysShowing ? ATSPI_STATE_SHOWING : ATSPI_STATE_VISIBLE;
    const auto under = std::find_if(children.rbegin(), children.rend(), [&](const Facts* c) {
      const bool shown = c->has(state) || (saysShowing && holdsShownInside(c->traits()));
      return shown && c->extents && contains(*c->extents, point);
    });
    if (under != children.rend()) {
      object = (*under)->ref;
      continue;
    }
    // A container whose own place does not hold its children (GTK's
    // notebook tab is its label alone, its page below it): what lies under
    // the point is looked for one level further, among the children of
    // the last few drawn.
    const auto through = underThrough(tree, children, state, point);
    if (!through) return object;
    object = *through;
  }
  return object;
}

}  // namespace

Ref deepest(Tree& tree, Ref object, double x, double y) {
  if (!tree.toolkitOf(object.bus).answersPoints) return deepestByExtents(tree, object, Point{x, y});
  for (int depth = 0; depth < 64; ++depth) {
    // Asked where the object believes the point is, in its own units.
    const Point asked = tree.toApplication(object.bus, Point{x, y - tree.dropOf(object)});
    Message call = Message::call(object, COMPONENT, "GetAccessibleAtPoint");
    call.add(static_cast<std::int32_t>(std::lround(asked.x)))
        .add(static_cast<std::int32_t>(std::lround(asked.y)))
        .add(static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN));
    const auto child = Reader(tree.call(std::move(call))).ref();
    // Where the object finds nothing under the point below itself, its
    // children may still say they are there: Java's panes answer for no
    // point, their objects give their places.
    if (!child || child->null() || *child == object) return deepestByExtents(tree, object, Point{x, y});
    // A sheet makes a new object for its cell at each point asked.
    object = tree.isSheet(object) ? tree.sameCell(object, *child) : *child;
  }
  return object;
}

}  // namespace vanu::platform::atspi
