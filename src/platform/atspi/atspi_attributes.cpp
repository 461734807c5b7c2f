// Each AX attribute answered from the facts read of an object; the few that
// need more (the parent, the label, a pop-up's chosen item, the URL, the
// selection) ask the tree.
#include <algorithm>

#include "platform/atspi/atspi_attributes.h"
#include "platform/atspi/atspi_tree.h"

namespace vanu::platform::atspi {

namespace {

Copied none(AXError error) { return {error, std::nullopt}; }

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}
Copied some(Value value) { return {AXError::success, std::move(value)}; }

// The name of the item a pop-up's menu marks selected, if one is.
std::optional<std::string> selectedItem(Tree& tree, const Facts& popUp) {
  std::vector<std::unique_ptr<Facts>> owned;
  const std::vector<Ref> firstFour(popUp.children.begin(),
                                   popUp.children.begin() + static_cast<long>(std::min<size_t>(popUp.children.size(), 4)));
  std::vector<Ref> items;
  for (const Facts* menu : tree.factsOf(firstFour, ROLE | CHILDREN, owned))
    if (!menu->gone && menu->role == ATSPI_ROLE_MENU)
      items.insert(items.end(), menu->children.begin(),
                   menu->children.begin() + static_cast<long>(std::min<size_t>(menu->children.size(), 1000)));
  for (const Facts* item : tree.factsOf(items, ROLE | NAMES, owned))
    if (!item->gone && item->has(ATSPI_STATE_SELECTED)) return item->name;
  return std::nullopt;
}

// The text a pop-up shows inside its button: GTK 4's drop-down is named
// after its label and holds its chosen item as a label in a button, beside
// an empty one for no choice.
std::optional<std::string> shownInside(Tree& tree, const Facts& popUp) {
  static constexpr int MAX_DEPTH = 8;
  std::vector<std::unique_ptr<Facts>> owned;
  std::vector<Ref> level;
  for (const Facts* child : tree.factsOf(popUp.children, ROLE | CHILDREN, owned))
    if (!child->gone && child->role == ATSPI_ROLE_PUSH_BUTTON) level = child->children;
  for (int depth = 0; depth < MAX_DEPTH && !level.empty(); ++depth) {
    std::vector<Ref> next;
    for (const Facts* f : tree.factsOf(level, ROLE | CHILDREN | NAMES | EXTENTS, owned)) {
      if (f->gone) continue;
      if (f->role == ATSPI_ROLE_LABEL && !f->name.empty() && f->extents && f->extents->size.width > 0)
        return f->name;
      next.insert(next.end(), f->children.begin(),
                  f->children.begin() + static_cast<long>(std::min<size_t>(f->children.size(), 16)));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// How a text with embedded objects is read out.
enum class Reading {
  inline_,  // a block of text: each child's text in its place
  lines,    // an editor: each block child (paragraph) on a line of its own
  parts,    // a field made of parts: each part's shown text
};

bool isBlockRole(AtspiRole role) {
  return role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_HEADING || role == ATSPI_ROLE_SECTION ||
         role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_BLOCK_QUOTE;
}

// The text of objects read with their facts, those whose text a read of
// their role did not ask for asked for together.
std::vector<std::optional<std::string>> textsOf(Tree& tree, const std::vector<const Facts*>& objects) {
  std::vector<std::optional<std::string>> texts(objects.size());
  Batch batch(tree.bus());
  std::vector<std::pair<size_t, size_t>> asked;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->text) {
      texts[i] = objects[i]->text;
    } else if (!objects[i]->gone) {
      Message call = Message::call(objects[i]->ref, TEXT, "GetText");
      call.add(std::int32_t{0}).add(std::int32_t{-1});
      asked.emplace_back(i, batch.add(std::move(call)));
    }
  }
  for (const auto& [i, call] : asked) texts[i] = Reader(batch.reply(call)).string();
  return texts;
}

// What one part of a field made of parts shows: its text (Firefox), else
// the text of its value (pages' own parts, Chromium). Chromium's empty part
// has no text and a value text of "0", where it draws its placeholder; a
// part it has filled is "0" padded ("03", "00").
std::string shownPart(const Facts& part, const std::optional<std::string>& own) {
  if (own && !own->empty()) return *own;
  const char* valueText = part.attribute("valuetext");
  const char* placeholder = part.attribute("placeholder");
  const bool empty = !valueText || *valueText == '\0' || std::string_view(valueText) == "0";
  if (empty && placeholder && *placeholder) return placeholder;
  return valueText ? valueText : "";
}

// A text as a screen reader reads it: each embedded-object character
// replaced by the text of the child that stands there, in order (the
// children of such a text are all embedded), itself read so in turn. A
// control in the text (a field, a password field, a button) gives
// nothing: it is listed as itself, and a password field's text is never
// read; in a field made of parts, each part gives the text it shows.
std::string readAloud(Tree& tree, const Facts& block, const std::string& text, Reading reading, int depth) {
  static constexpr int MAX_DEPTH = 6;
  static constexpr size_t MAX_LENGTH = 4000;
  std::vector<std::unique_ptr<Facts>> owned;
  const std::vector<const Facts*> children =
      depth < MAX_DEPTH ? tree.factsOf(block.children, AX_ROLE | NAMES | CONTENT | ATTRIBUTES, owned)
                        : std::vector<const Facts*>{};
  // What each child gives the reading. Only the texts it uses are asked: a
  // control's text gives nothing, and some have none to give (Firefox's
  // drop-down warns on the application's own output at every ask).
  enum class Gives { nothing, part, piece };
  std::vector<Gives> gives(children.size(), Gives::nothing);
  std::vector<const Facts*> read;
  for (size_t i = 0; i < children.size(); ++i) {
    const Facts& c = *children[i];
    if (c.gone) continue;
    const std::string role = axRoleOf(c.traits()).role;
    if (reading == Reading::parts && (c.role == ATSPI_ROLE_SPIN_BUTTON || role == "AXTextField"))
      gives[i] = Gives::part;
    else if (role == "AXStaticText" || role == "AXLink" || role == "AXHeading" || role == "AXGroup")
      gives[i] = Gives::piece;
    if (gives[i] != Gives::nothing) read.push_back(&c);
  }
  const std::vector<std::optional<std::string>> readTexts = textsOf(tree, read);
  std::vector<std::optional<std::string>> texts(children.size());
  for (size_t i = 0, next = 0; i < children.size(); ++i)
    if (gives[i] != Gives::nothing) texts[i] = readTexts[next++];
  // The children that stand at embedded-object characters. Chromium lists
  // a text node as a child too, though its text is in the block's own
  // text: with fewer characters than children, those are passed over.
  size_t marks = 0;
  for (size_t at = text.find(EMBEDDED_OBJECT); at != std::string::npos; at = text.find(EMBEDDED_OBJECT, at + 1))
    ++marks;
  std::vector<size_t> embedded;
  for (size_t i = 0; i < children.size(); ++i) {
    const Facts& c = *children[i];
    const bool textNode = c.role == ATSPI_ROLE_STATIC && c.children.empty() && !c.attribute("tag");
    if (marks >= children.size() || !textNode) embedded.push_back(i);
  }
  std::string out;
  size_t slot = 0, lines = 0;
  for (size_t at = 0; at < text.size() && out.size() < MAX_LENGTH;) {
    if (text.compare(at, EMBEDDED_OBJECT.size(), EMBEDDED_OBJECT) != 0) {
      out += text[at++];
      continue;
    }
    at += EMBEDDED_OBJECT.size();
    if (slot >= embedded.size()) continue;
    const size_t i = embedded[slot++];
    const Facts& c = *children[i];
    const std::optional<std::string>& own = texts[i];
    if (gives[i] == Gives::part) {
      out += shownPart(c, own);
      continue;
    }
    if (gives[i] == Gives::nothing) continue;
    std::string piece;
    if (own && !c.children.empty() && own->find(EMBEDDED_OBJECT) != std::string::npos)
      piece = readAloud(tree, c, *own, reading == Reading::lines ? Reading::inline_ : reading, depth + 1);
    else if (own && !own->empty())
      piece = *own;
    else
      piece = c.name;
    // An editor's paragraph is a line of its own; an empty one holds the
    // line break that keeps it open.
    if (reading == Reading::lines && isBlockRole(c.role)) {
      if (!piece.empty() && piece.back() == '\n') piece.pop_back();
      if (lines++ > 0 && (out.empty() || out.back() != '\n')) out += '\n';
    }
    out += piece;
  }
  return out;
}

// A group whose children are two or more spin buttons, with only text or
// fields between them (Firefox's time ends in a field for AM or PM): one
// value made of parts, a date or a time. Inside a browser's own date field
// the group of its parts is that field's, not one more.
bool isFieldOfParts(Tree& tree, const Facts& facts) {
  static constexpr size_t MAX_PARTS = 12;
  static constexpr int EDITOR_LEVELS = 2;
  if (facts.role != ATSPI_ROLE_PANEL && facts.role != ATSPI_ROLE_SECTION && facts.role != ATSPI_ROLE_GROUPING)
    return false;
  if (facts.children.size() < 2 || facts.children.size() > MAX_PARTS) return false;
  std::vector<std::unique_ptr<Facts>> owned;
  size_t parts = 0;
  for (const Facts* c : tree.factsOf(facts.children, ROLE, owned)) {
    if (c->gone) return false;
    if (c->role == ATSPI_ROLE_SPIN_BUTTON) {
      ++parts;
    } else if (c->role != ATSPI_ROLE_STATIC && c->role != ATSPI_ROLE_LABEL && c->role != ATSPI_ROLE_TEXT &&
               c->role != ATSPI_ROLE_ENTRY) {
      return false;
    }
  }
  if (parts < 2) return false;
  std::optional<Ref> up = tree.parentOf(facts.ref);
  for (int level = 0; up && level < EDITOR_LEVELS; ++level) {
    Facts above(*up);
    tree.load({&above}, ROLE);
    if (above.role == ATSPI_ROLE_DATE_EDITOR) return false;
    up = tree.parentOf(*up);
  }
  return true;
}

Copied valueOf(Tree& tree, const Facts& facts, const AxRole& ax) {
  const std::string& axRole = ax.role;
  if (axRole == "AXCheckBox" || axRole == "AXRadioButton")
    return some(Value(static_cast<std::int64_t>(isOn(facts.traits()) ? 1 : 0)));
  if (axRole == "AXStaticText" && facts.traits().textBesideChildren)
    return some(Value(readAloud(tree, facts, *facts.text, Reading::inline_, 0)));
  // A date or time of parts reads as its parts show it, the browser's
  // button for its calendar aside.
  // Its role read says so already of a date editor and of a group of parts.
  if (ax.subrole == "AXDateTimeArea" || (axRole == "AXTextField" && isFieldOfParts(tree, facts))) {
    const auto own = textsOf(tree, {&facts}).front();
    return some(Value(readAloud(tree, facts, own.value_or(""), Reading::parts, 0)));
  }
  // An editor's own text holds a paragraph's embedded object per line.
  if ((axRole == "AXTextField" || axRole == "AXTextArea") && facts.text && !facts.children.empty() &&
      facts.text->find(EMBEDDED_OBJECT) != std::string::npos)
    return some(Value(readAloud(tree, facts, *facts.text, Reading::lines, 0)));
  if ((axRole == "AXStaticText" || axRole == "AXHeading") && !facts.name.empty()) return some(Value(facts.name));
  // A pop-up shows its chosen item: the item its menu marks selected
  // (web pages), else the pop-up's own name (GTK 3, Qt and Java name it
  // after the item), else for GTK 4 the item shown inside it.
  if (axRole == "AXPopUpButton" || axRole == "AXMenuButton") {
    if (auto chosen = selectedItem(tree, facts)) return some(Value(std::move(*chosen)));
    if (tree.toolkitOf(facts.ref.bus).choiceInsidePopUp)
      if (auto shown = shownInside(tree, facts)) return some(Value(std::move(*shown)));
    return some(Value(facts.name));
  }
  if (facts.number) return some(Value(*facts.number));
  if (facts.text) return some(Value(*facts.text));
  if (axRole == "AXStaticText" || axRole == "AXHeading") return some(Value(std::string()));
  return none(AXError::noValue);
}

Copied parentElementOf(Tree& tree, const Ref& ref) {
  const auto parent = tree.parentOf(ref);
  if (!parent) return none(AXError::noValue);
  if (parent->path == ROOT_PATH) return some(Value(applicationElement(*parent, tree.processOf(parent->bus).value_or(0))));
  return some(Value(wrap(*parent)));
}

Copied selectedRange(Tree& tree, const Ref& ref) {
  Batch batch(tree.bus());
  const size_t caret = batch.add(Message::property(ref, TEXT, "CaretOffset"));
  const size_t count = batch.add(Message::call(ref, TEXT, "GetNSelections"));
  const size_t first = batch.add(std::move(Message::call(ref, TEXT, "GetSelection").add(std::int32_t{0})));
  const std::int32_t at = Reader(batch.reply(caret)).int32().value_or(0);
  Range range{at < 0 ? 0 : at, 0};
  if (Reader(batch.reply(count)).int32().value_or(0) > 0) {
    const Message reply = batch.reply(first);
    Reader r(reply);
    const auto start = r.int32(), end = r.int32();
    if (start && end && *end >= *start) range = Range{*start, *end - *start};
  }
  return some(Value(range));
}

// The subrole of a button of the window's own title bar, which the
// assistant must never press (it would close or shrink the window), or
// null. GTK draws that title bar itself when a window has a header bar:
// the window's panel, holding a box of buttons for minimise, maximise and
// close. Those buttons are the only ones GTK makes that cannot take the
// focus, and they sit in that one place, so focus and position tell them
// apart in any language.
const char* titleBarButtonOf(Tree& tree, const Facts& facts) {
  if (facts.role != ATSPI_ROLE_PUSH_BUTTON || facts.has(ATSPI_STATE_FOCUSABLE)) return nullptr;
  static constexpr AtspiRole CHAIN[] = {ATSPI_ROLE_FILLER, ATSPI_ROLE_PANEL};
  std::optional<Ref> at = tree.parentOf(facts.ref);
  for (AtspiRole role : CHAIN) {
    if (!at) return nullptr;
    Facts up(*at);
    tree.load({&up}, ROLE);
    if (up.gone || up.role != role) return nullptr;
    at = tree.parentOf(*at);
  }
  if (!at) return nullptr;
  Facts window(*at);
  tree.load({&window}, ROLE);
  if (window.role != ATSPI_ROLE_FRAME && window.role != ATSPI_ROLE_DIALOG) return nullptr;
  // Only these few buttons need their names, so they are read here.
  if (facts.loaded & NAMES) return titleBarSubroleOf(facts.name);
  Facts named(facts.ref);
  tree.load({&named}, NAMES);
  return titleBarSubroleOf(named.name);
}

}  // namespace

Copied readFact(Tree& tree, const Facts& facts, std::string_view attribute) {
  AxRole ax = axRoleOf(facts.traits());
  // A date or time made of parts is one field.
  if (ax.role == "AXGroup" && (attribute == "AXRole" || attribute == "AXSubrole" || attribute == "AXValue") &&
      isFieldOfParts(tree, facts))
    ax = {"AXTextField", "AXDateTimeArea"};
  const std::string& axRole = ax.role;

  if (attribute == "AXRole") return some(Value(axRole));
  if (attribute == "AXSubrole") {
    if (const char* button = titleBarButtonOf(tree, facts)) ax.subrole = button;
    return ax.subrole.empty() ? none(AXError::noValue) : some(Value(ax.subrole));
  }
  if (attribute == "AXTitle" || attribute == "AXDescription") {
    // An empty name or description is none: a caption pieced together
    // from both must not gain a stray space.
    std::string text = captionOf(axRole, facts.name, facts.description, attribute == "AXTitle");
    if (text.empty()) return none(AXError::noValue);
    return some(Value(std::move(text)));
  }
  if (attribute == "AXValue") return valueOf(tree, facts, ax);
  if (attribute == "AXPosition" || attribute == "AXSize") {
    if (!facts.extents) return none(AXError::noValue);
    if (const auto frame = isWindowRole(facts.role) ? tree.windowFrameOf(facts.ref) : std::nullopt)
      return some(attribute == "AXPosition" ? Value(frame->origin) : Value(frame->size));
    if (attribute == "AXPosition")
      return some(Value(Point{facts.extents->origin.x, facts.extents->origin.y + tree.dropOf(facts.ref)}));
    return some(Value(facts.extents->size));
  }
  if (attribute == "AXChildren") return some(Value(elementsOf(facts.children)));
  // A sheet's cells say they are enabled, never sensitive.
  if (attribute == "AXEnabled")
    return some(Value(facts.has(ATSPI_STATE_SENSITIVE) ||
                      (isSheetCell(facts.traits()) && facts.has(ATSPI_STATE_ENABLED))));
  if (attribute == "AXFocused") return some(Value(facts.has(ATSPI_STATE_FOCUSED)));
  if (attribute == "AXModal") return some(Value(facts.has(ATSPI_STATE_MODAL)));
  // Whether a pop-up's list is open, where the object can say.
  if (attribute == "AXExpanded") {
    if (!facts.has(ATSPI_STATE_EXPANDABLE) && !facts.has(ATSPI_STATE_EXPANDED) && !facts.has(ATSPI_STATE_COLLAPSED))
      return none(AXError::noValue);
    return some(Value(facts.has(ATSPI_STATE_EXPANDED)));
  }
  // Whether it opens a pop-up or a list of suggestions (a page's
  // aria-haspopup or aria-autocomplete, a toolkit's autocompletion).
  if (attribute == "AXHasPopup") {
    const char* popup = facts.attribute("haspopup");
    const char* autocomplete = facts.attribute("autocomplete");
    return some(Value(facts.has(ATSPI_STATE_SUPPORTS_AUTOCOMPLETION) ||
                      (popup && std::string_view(popup) != "false" && *popup) ||
                      (autocomplete && (std::string_view(autocomplete) == "list" ||
                                        std::string_view(autocomplete) == "both"))));
  }
  if (attribute == "AXPlaceholderValue") {
    const char* placeholder = facts.attribute("placeholder-text");
    if (!placeholder) return none(AXError::noValue);
    return some(Value(std::string(placeholder)));
  }
  if (attribute == "AXParent") {
    // The page of a tab behind another stays in Firefox's tree, no longer
    // SHOWING: it belongs to no window the person can see, so what is
    // inside it is never taken for part of one.
    if (facts.role == ATSPI_ROLE_DOCUMENT_WEB && !facts.has(ATSPI_STATE_SHOWING)) return none(AXError::noValue);
    return parentElementOf(tree, facts.ref);
  }
  // What the object controls (a suggestion box's list of suggestions).
  if (attribute == "AXLinkedUIElements") {
    const auto targets =
        relationTargets(tree.call(Message::call(facts.ref, ACCESSIBLE, "GetRelationSet")), ATSPI_RELATION_CONTROLLER_FOR);
    return some(Value(elementsOf(targets)));
  }
  if (attribute == "AXTitleUIElement") {
    const auto label =
        facts.labelRead ? facts.label : labelIn(tree.call(Message::call(facts.ref, ACCESSIBLE, "GetRelationSet")));
    if (!label) return none(AXError::noValue);
    return some(Value(wrap(*label)));
  }
  if (attribute == "AXURL") {
    if (facts.role != ATSPI_ROLE_DOCUMENT_WEB) return none(AXError::attributeUnsupported);
    // Chromium names the address "URI", Firefox "DocURL".
    for (const char* name : {"URI", "DocURL"}) {
      Message call = Message::call(facts.ref, DOCUMENT, "GetAttributeValue");
      call.add(name);
      const std::string uri = Reader(tree.call(std::move(call))).string().value_or("");
      if (!uri.empty()) return some(Value(Url{uri}));
    }
    return none(AXError::noValue);
  }
  if (attribute == "AXSelectedTextRange") {
    if (!(facts.interfaces & HAS_TEXT)) return none(AXError::attributeUnsupported);
    return selectedRange(tree, facts.ref);
  }
  return none(AXError::attributeUnsupported);
}

// The toolkit marks the focused object with the focused state. A browser
// leaves the mark on documents that no longer hold the focus (its own
// pages, the page around a focused field), so the deepest marked object
// counts. Searched breadth first through what is showing, one batch per
// level, within a bound.
Copied focusedIn(Tree& tree, const Ref& app) {
  Facts root(app);
  tree.load({&root}, CHILDREN);
  std::vector<std::unique_ptr<Facts>> owned;
  std::vector<Ref> level = root.children;
  std::optional<Ref> found;
  size_t visited = 0;
  for (bool windows = true; !level.empty() && visited < 5000; windows = false) {
    visited += level.size();
    std::vector<Ref> next;
    for (const Facts* f : tree.factsOf(level, ROLE | CHILDREN, owned)) {
      if (f->gone) continue;
      if (f->has(ATSPI_STATE_FOCUSED)) found = f->ref;
      if (!windows && !f->has(ATSPI_STATE_SHOWING) && !holdsShownInside(f->traits())) continue;
      next.insert(next.end(), f->children.begin(),
                  f->children.begin() + static_cast<long>(std::min<size_t>(f->children.size(), 1000)));
    }
    level = std::move(next);
    owned.clear();
  }
  if (!found) return none(AXError::noValue);
  return some(Value(wrap(*found)));
}

}  // namespace vanu::platform::atspi
