#include "platform/linux/atspi.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <thread>
#include <unordered_set>

#include "platform/linux/dbus.h"

namespace vanu::platform::atspi {

namespace {

using dbus::Batch;
using dbus::Message;
using dbus::Reader;
using dbus::Ref;

constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* ACTION = "org.a11y.atspi.Action";
constexpr const char* COMPONENT = "org.a11y.atspi.Component";
constexpr const char* TEXT = "org.a11y.atspi.Text";
constexpr const char* EDITABLE_TEXT = "org.a11y.atspi.EditableText";
constexpr const char* VALUE = "org.a11y.atspi.Value";
constexpr const char* DOCUMENT = "org.a11y.atspi.Document";
constexpr const char* SELECTION = "org.a11y.atspi.Selection";
// An application's root object, and the registry's list of applications.
constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
const Ref REGISTRY{"org.a11y.atspi.Registry", ROOT_PATH};

// --- the role table ---------------------------------------------------------

struct RoleRow {
  AtspiRole role;
  const char* axRole;
  const char* axSubrole;  // may be null
};

// AT-SPI role → AX role and subrole. States refine a few rows below
// (`axRoleOf`): multi-line text is a text area, an editable combo box a
// combo box (a plain one is a pop-up button).
constexpr RoleRow ROLE_TABLE[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", nullptr},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", nullptr},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", nullptr},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", nullptr},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", nullptr},
    {ATSPI_ROLE_ENTRY, "AXTextField", nullptr},
    {ATSPI_ROLE_TEXT, "AXTextField", nullptr},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton", nullptr},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", nullptr},
    {ATSPI_ROLE_SLIDER, "AXSlider", nullptr},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", nullptr},
    {ATSPI_ROLE_LINK, "AXLink", nullptr},
    {ATSPI_ROLE_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", nullptr},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_LABEL, "AXStaticText", nullptr},
    {ATSPI_ROLE_STATIC, "AXStaticText", nullptr},
    {ATSPI_ROLE_CAPTION, "AXStaticText", nullptr},
    {ATSPI_ROLE_HEADING, "AXHeading", nullptr},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", nullptr},
    {ATSPI_ROLE_FRAME, "AXWindow", nullptr},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_WINDOW, "AXWindow", nullptr},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr},
    {ATSPI_ROLE_LIST, "AXList", nullptr},
    {ATSPI_ROLE_LIST_BOX, "AXList", nullptr},
    {ATSPI_ROLE_LIST_ITEM, "AXRow", nullptr},
    {ATSPI_ROLE_TABLE, "AXTable", nullptr},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline", nullptr},
    {ATSPI_ROLE_TREE, "AXOutline", nullptr},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", nullptr},
    {ATSPI_ROLE_TREE_ITEM, "AXRow", nullptr},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", nullptr},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", nullptr},
    {ATSPI_ROLE_IMAGE, "AXImage", nullptr},
    {ATSPI_ROLE_ICON, "AXImage", nullptr},
    {ATSPI_ROLE_SEPARATOR, "AXSplitter", nullptr},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", nullptr},
};

// Roles whose accessible name is the text shown on them (a title); for the
// rest the name is a label given for assistive technology (a description).
bool namesAreTitles(const std::string& axRole) {
  static const char* const TITLED[] = {"AXButton",  "AXMenuButton", "AXCheckBox", "AXRadioButton", "AXMenuItem",
                                       "AXLink",    "AXWindow",     "AXHeading",  "AXMenu",        "AXApplication",
                                       "AXTabGroup"};
  for (const char* r : TITLED)
    if (axRole == r) return true;
  return false;
}

// Closed menus and popovers report these extents.
constexpr int OFF_SCREEN = -2147483647 - 1;

// Bounds of a read ahead: as deep and as many objects as a snapshot walks.
constexpr int READ_AHEAD_DEPTH = 60;
constexpr size_t READ_AHEAD_NODES = 8000;

// The interfaces an object offers, as bits.
enum : unsigned {
  HAS_ACTION = 1,
  HAS_COMPONENT = 2,
  HAS_TEXT = 4,
  HAS_EDITABLE_TEXT = 8,
  HAS_VALUE = 16,
  HAS_SELECTION = 32,
};

unsigned interfaceBits(const std::vector<std::string>& names) {
  static const std::pair<const char*, unsigned> KNOWN[] = {{ACTION, HAS_ACTION},
                                                           {COMPONENT, HAS_COMPONENT},
                                                           {TEXT, HAS_TEXT},
                                                           {EDITABLE_TEXT, HAS_EDITABLE_TEXT},
                                                           {VALUE, HAS_VALUE},
                                                           {SELECTION, HAS_SELECTION}};
  unsigned bits = 0;
  for (const std::string& name : names)
    for (const auto& [interface, bit] : KNOWN)
      if (name == interface) bits |= bit;
  return bits;
}

// What a read needs of an object, as bits; each costs a call or two. The
// role read also tells whether the object is still there.
enum : unsigned {
  ROLE = 1,  // role and states
  NAMES = 2,  // name and description
  CHILDREN = 4,
  EXTENTS = 8,
  INTERFACES = 16,
  ATTRIBUTES = 32,  // object attributes, of the roles that have useful ones
  CONTENT = 64,     // the text or number a value reads
  LABEL = 128,      // the labelling object, of unnamed controls
};
// The AX role depends on the states and, for labels, on the children.
constexpr unsigned AX_ROLE = ROLE | CHILDREN;
// What a snapshot reads of every object it walks, and of the entries of
// pop-ups and menus, which it reads as options.
constexpr unsigned WALK = AX_ROLE | NAMES | EXTENTS | ATTRIBUTES | CONTENT | LABEL;
constexpr unsigned OPTIONS = AX_ROLE | NAMES | CONTENT;

unsigned needsOf(std::string_view attribute) {
  if (attribute == "AXPosition" || attribute == "AXSize") return EXTENTS;
  if (attribute == "AXChildren") return CHILDREN;
  if (attribute == "AXRole") return AX_ROLE;
  if (attribute == "AXSubrole" || attribute == "AXPlaceholderValue") return AX_ROLE | ATTRIBUTES;
  if (attribute == "AXTitle" || attribute == "AXDescription") return AX_ROLE | NAMES;
  if (attribute == "AXValue") return AX_ROLE | NAMES | CONTENT;
  if (attribute == "AXSelectedTextRange") return INTERFACES;
  return ROLE;
}

// What reads of one object learned.
struct Facts {
  explicit Facts(Ref r) : ref(std::move(r)) {}
  Ref ref;
  unsigned loaded = 0;  // the needs asked for so far
  bool gone = false;    // it did not answer its role
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::uint64_t states = 0;
  std::string name;
  std::string description;
  unsigned interfaces = 0;
  std::vector<Ref> children;
  std::optional<Rect> extents;  // none, or off screen
  std::map<std::string, std::string> attributes;
  std::optional<std::string> text;
  std::optional<double> number;
  bool labelRead = false;
  std::optional<Ref> label;

  bool has(AtspiStateType state) const { return (states >> static_cast<unsigned>(state)) & 1U; }
  const char* attribute(const char* key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : it->second.c_str();
  }
};

// Roles whose object attributes say something the mapping reads: the input
// type of a web text field, placeholders.
bool hasUsefulAttributes(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT ||
         role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_SPIN_BUTTON;
}

bool isNumberRole(AtspiRole role) {
  return role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SCROLL_BAR ||
         role == ATSPI_ROLE_PROGRESS_BAR;
}

std::string axRoleOf(const Facts& facts, std::string* subrole) {
  const AtspiRole role = facts.role;
  for (const RoleRow& row : ROLE_TABLE) {
    if (row.role != role) continue;
    std::string ax = row.axRole;
    if (row.axSubrole) *subrole = row.axSubrole;
    if ((role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) && facts.has(ATSPI_STATE_MULTI_LINE)) ax = "AXTextArea";
    if (role == ATSPI_ROLE_COMBO_BOX && facts.has(ATSPI_STATE_EDITABLE)) ax = "AXComboBox";
    // A web page's label holds its text in a child of its own; counted as
    // text too it would be read twice.
    if (role == ATSPI_ROLE_LABEL && !facts.children.empty()) ax = "AXGroup";
    // A search entry is marked by its input type (web pages).
    if (ax == "AXTextField" && subrole->empty()) {
      const char* type = facts.attribute("text-input-type");
      if (type && std::string_view(type) == "search") *subrole = "AXSearchField";
    }
    return ax;
  }
  return "AXGroup";
}

// Controls whose label, when they have no name of their own, names them.
bool isLabelledControl(const std::string& axRole) {
  static const char* const CONTROLS[] = {"AXButton",      "AXMenuButton", "AXCheckBox",   "AXRadioButton", "AXTextField",
                                         "AXTextArea",    "AXPopUpButton", "AXComboBox", "AXIncrementor", "AXSlider",
                                         "AXLink",        "AXMenuItem",   "AXRow"};
  for (const char* c : CONTROLS)
    if (axRole == c) return true;
  return false;
}

// Where an object's value comes from: a number, the text of the roles that
// show text as their value, or nothing (toggles and pop-ups answer from
// their states and items). A password field's text is never read.
enum class Content { none, number, text };

Content contentOf(const Facts& facts, const std::string& axRole) {
  if (isNumberRole(facts.role)) return Content::number;
  if ((axRole == "AXStaticText" || axRole == "AXHeading") && !facts.name.empty()) return Content::none;
  switch (facts.role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_TERMINAL:
      return Content::text;
    case ATSPI_ROLE_COMBO_BOX:
      return axRole == "AXComboBox" ? Content::text : Content::none;
    default:
      return Content::none;
  }
}

// --- element handles ----------------------------------------------------------

struct Handle final : ElementHandle {
  enum class Kind { systemWide, application, node };
  Handle(Kind k, Ref r, Pid p) : kind(k), ref(std::move(r)), pid(p) {}
  bool sameAs(const ElementHandle& other) const override {
    const auto* h = dynamic_cast<const Handle*>(&other);
    if (!h || h->kind != kind) return false;
    if (kind == Kind::systemWide) return true;
    if (kind == Kind::application) return pid == h->pid;
    return ref == h->ref;
  }
  Kind kind;
  Ref ref;  // empty for the system-wide element and unknown applications
  Pid pid;
};

const Handle* handleOf(const Element& e) { return dynamic_cast<const Handle*>(e.handle()); }

Element wrap(Ref ref) {
  if (ref.null()) return {};
  return Element(std::make_shared<Handle>(Handle::Kind::node, std::move(ref), 0));
}

Value::List elementsOf(const std::vector<Ref>& refs) {
  Value::List out;
  for (const Ref& r : refs)
    if (Element e = wrap(r)) out.push_back(Value(std::move(e)));
  return out;
}

bool enableAccessibilityBus();

class AtspiService final : public Accessibility {
 public:
  explicit AtspiService(x11::Display& display) : display_(display) {}

  bool isProcessTrusted() override {
    std::lock_guard lock(mutex_);
    return connected();
  }
  // Asking is switching the bus's flag on, so that applications started
  // from now on build their trees.
  bool isProcessTrustedWithPrompt() override {
    enableAccessibilityBus();
    return isProcessTrusted();
  }

  Element createApplication(Pid pid) override {
    std::lock_guard lock(mutex_);
    return Element(std::make_shared<Handle>(Handle::Kind::application, applicationOf(pid), pid));
  }
  Element createSystemWide() override {
    return Element(std::make_shared<Handle>(Handle::Kind::systemWide, Ref{}, 0));
  }
  AXError setMessagingTimeout(const Element&, double seconds) override {
    std::lock_guard lock(mutex_);
    timeoutMs_ = static_cast<int>(std::lround(std::clamp(seconds, 0.001, 3600.0) * 1000));
    if (connection_) connection_->setTimeout(timeoutMs_);
    return AXError::success;
  }

  Copied copyAttributeValue(const Element& element, std::string_view attribute) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h) return {AXError::invalidUIElement, std::nullopt};
    if (h->kind != Handle::Kind::node) return readOther(*h, attribute);
    if (!connected()) return {AXError::cannotComplete, std::nullopt};
    const unsigned need = needsOf(attribute) | ROLE;
    const Facts* facts = readAhead(h->ref, need);
    Facts own(h->ref);
    if (!facts) {
      load({&own}, need);
      facts = &own;
    }
    if (facts->gone) return {AXError::invalidUIElement, std::nullopt};
    return readFact(*facts, attribute);
  }

  // A snapshot reads ten attributes of every object of a window, its
  // children right after the object. Inside a read-ahead run the first such
  // read of a subtree reads the whole subtree ahead, level by level, every
  // level's calls sent together; the run's later reads are answered from
  // that.
  std::optional<Value::List> copyMultipleAttributeValues(const Element& element,
                                                         const std::vector<std::string>& attributes) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h) return std::nullopt;
    Value::List values;
    if (h->kind != Handle::Kind::node) {
      for (const std::string& a : attributes) values.push_back(valueOrError(readOther(*h, a)));
      return values;
    }
    if (!connected()) return std::nullopt;
    unsigned need = ROLE;
    for (const std::string& a : attributes) need |= needsOf(a);
    const Facts* facts = readAhead(h->ref, need);
    Facts own(h->ref);
    if (!facts && (need & CHILDREN) && readingAhead()) facts = readSubtree(h->ref);
    if (!facts) {
      load({&own}, need);
      facts = &own;
    }
    if (facts->gone) return std::nullopt;
    for (const std::string& a : attributes) values.push_back(valueOrError(readFact(*facts, a)));
    return values;
  }

  std::optional<std::vector<std::string>> copyActionNames(const Element& element) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || h->ref.null() || !connected()) return std::nullopt;
    Batch batch(*connection_);
    const size_t interfaces = batch.add(Message::call(h->ref, ACCESSIBLE, "GetInterfaces"));
    const size_t actions = batch.add(Message::call(h->ref, ACTION, "GetActions"));
    const auto names = Reader(batch.reply(interfaces)).strings();
    if (!names) return std::nullopt;
    std::vector<std::string> out;
    for (const std::string& name : actionNamesOf(h->ref, batch.reply(actions)))
      if (const char* ax = axActionOf(name)) out.push_back(ax);
    if (interfaceBits(*names) & HAS_VALUE) {
      out.push_back("AXIncrement");
      out.push_back("AXDecrement");
    }
    return out;
  }

  AXError performAction(const Element& element, std::string_view axAction) override {
    // Windows are raised by the window manager.
    if (axAction == "AXRaise") return raise(element);
    std::lock_guard lock(mutex_);
    store_.clear();
    const Handle* h = handleOf(element);
    if (!h || h->ref.null()) return AXError::invalidUIElement;
    if (!connected()) return AXError::cannotComplete;
    if (axAction == "AXIncrement" || axAction == "AXDecrement") return step(h->ref, axAction == "AXIncrement");
    const Message reply = connection_->call(Message::call(h->ref, ACTION, "GetActions"));
    const std::vector<std::string> names = actionNamesOf(h->ref, reply);
    // An entry of a pop-up: a web page's option selects itself; a GTK combo
    // box's item does nothing while its menu is closed, but the combo box
    // takes the choice through its Selection.
    if (axAction == "AXPress" || axAction == "AXPick") {
      const bool selects = std::find(names.begin(), names.end(), "select") != names.end();
      if (!selects)
        if (const auto chosen = chooseInPopUp(h->ref)) return *chosen ? AXError::success : AXError::cannotComplete;
      if (axAction == "AXPick" && !selects) return pickInParent(h->ref);
    }
    if (axAction == "AXCancel") return closePopUp(h->ref);
    if (axAction == "AXScrollToVisible") {
      Message call = Message::call(h->ref, COMPONENT, "ScrollTo");
      call.add(static_cast<std::uint32_t>(ATSPI_SCROLL_ANYWHERE));
      const Message answer = connection_->call(std::move(call));
      if (!answer.ok()) return AXError::actionUnsupported;
      return Reader(answer).boolean().value_or(false) ? AXError::success : AXError::cannotComplete;
    }
    if (!reply.ok()) return AXError::actionUnsupported;
    for (size_t i = 0; i < names.size(); ++i) {
      const char* ax = axActionOf(names[i]);
      if (!ax || axAction != ax) continue;
      Message call = Message::call(h->ref, ACTION, "DoAction");
      call.add(static_cast<std::int32_t>(i));
      return Reader(connection_->call(std::move(call))).boolean().value_or(false) ? AXError::success
                                                                                 : AXError::cannotComplete;
    }
    return AXError::actionUnsupported;
  }

  AXError setAttributeValue(const Element& element, std::string_view attribute, const Value& value) override {
    // The switches that make Chromium and Qt build their trees: on this
    // desktop one flag of the accessibility bus, read when they start.
    // Switching it off is left undone: a screen reader may depend on it.
    if (attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface") {
      const bool* on = value.get<bool>();
      if (!on) return AXError::illegalArgument;
      return !*on || enableAccessibilityBus() ? AXError::success : AXError::cannotComplete;
    }
    if (attribute == "AXMain" || attribute == "AXFrontmost") {
      const bool* on = value.get<bool>();
      if (!on) return AXError::illegalArgument;
      return *on ? raise(element) : AXError::success;
    }
    std::lock_guard lock(mutex_);
    store_.clear();
    const Handle* h = handleOf(element);
    if (!h || h->ref.null()) return AXError::invalidUIElement;
    if (!connected()) return AXError::cannotComplete;
    Facts facts(h->ref);
    load({&facts}, ROLE | INTERFACES);
    if (attribute == "AXSelectedTextRange") {
      const Range* range = value.get<Range>();
      if (!range || range->location < 0 || range->length < 0) return AXError::illegalArgument;
      if (!(facts.interfaces & HAS_TEXT)) return AXError::attributeUnsupported;
      const auto start = static_cast<std::int32_t>(range->location);
      const auto end = static_cast<std::int32_t>(range->location + range->length);
      const bool has = Reader(connection_->call(Message::call(h->ref, TEXT, "GetNSelections"))).int32().value_or(0) > 0;
      Message call = has ? Message::call(h->ref, TEXT, "SetSelection") : Message::call(h->ref, TEXT, "AddSelection");
      if (has) call.add(std::int32_t{0});
      call.add(start).add(end);
      return succeeded(std::move(call));
    }
    if (facts.gone) return AXError::invalidUIElement;
    if (attribute == "AXFocused") {
      if (!(facts.interfaces & HAS_COMPONENT)) return AXError::attributeUnsupported;
      return succeeded(Message::call(h->ref, COMPONENT, "GrabFocus"));
    }
    if (attribute == "AXValue") {
      if (const auto text = value.text()) {
        if (!(facts.interfaces & HAS_EDITABLE_TEXT)) return AXError::attributeUnsupported;
        Message call = Message::call(h->ref, EDITABLE_TEXT, "SetTextContents");
        call.add(*text);
        return succeeded(std::move(call));
      }
      if (const auto number = value.number()) {
        if (!(facts.interfaces & HAS_VALUE)) return AXError::attributeUnsupported;
        return connection_->call(setCurrentValue(h->ref, *number)).ok() ? AXError::success : AXError::cannotComplete;
      }
      return AXError::illegalArgument;
    }
    return AXError::attributeUnsupported;
  }

  // The topmost window under the point, then down through its children; on
  // an application element, that application's window under the point.
  std::optional<Element> copyElementAtPosition(const Element& within, double x, double y) override {
    const Handle* scope = handleOf(within);
    std::optional<int> pid;
    for (const x11::TopLevel& t : display_.windows())
      if (t.onScreen && t.pid && vanu::platform::contains(t.frame, Point{x, y}) &&
          (!scope || scope->kind != Handle::Kind::application || *t.pid == scope->pid)) {
        pid = *t.pid;
        break;
      }
    if (!pid) return std::nullopt;
    std::lock_guard lock(mutex_);
    const Ref app = applicationOf(*pid);
    if (app.null()) return std::nullopt;
    Facts root(app);
    load({&root}, CHILDREN);
    std::vector<std::unique_ptr<Facts>> owned;
    for (const Facts* window : factsOf(root.children, EXTENTS, owned))
      if (window->extents && vanu::platform::contains(*window->extents, Point{x, y}))
        return wrap(deepest(window->ref, x, y));
    return std::nullopt;
  }

  std::optional<Pid> getPid(const Element& element) override {
    const Handle* h = handleOf(element);
    if (!h) return std::nullopt;
    if (h->kind == Handle::Kind::application) return h->pid;
    if (h->ref.null()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return processOf(h->ref.bus);
  }

  // A window element's number: the window of the same process whose frame
  // matches the element's extents.
  std::optional<WindowNumber> getWindow(const Element& element) override {
    const auto pid = getPid(element);
    if (!pid) return std::nullopt;
    std::optional<Rect> extents;
    {
      std::lock_guard lock(mutex_);
      const Handle* h = handleOf(element);
      if (!h || h->ref.null() || !connected()) return std::nullopt;
      Facts facts(h->ref);
      load({&facts}, EXTENTS);
      extents = facts.extents;
    }
    if (!extents) return std::nullopt;
    std::optional<WindowNumber> best;
    double bestDistance = 1e9;
    for (const x11::TopLevel& t : display_.windows()) {
      if (t.pid != *pid) continue;
      // Decorations may or may not be part of the toolkit's extents.
      const double distance = std::abs(t.frame.origin.x - extents->origin.x) +
                              std::abs(t.frame.origin.y - extents->origin.y) +
                              std::abs(t.frame.size.width - extents->size.width) +
                              std::abs(t.frame.size.height - extents->size.height);
      if (distance < bestDistance && distance <= 80) {
        bestDistance = distance;
        best = t.id;
      }
    }
    return best;
  }

  // Brings a window, or an application's front window, forward through
  // the window manager.
  AXError raise(const Element& element) {
    const Handle* h = handleOf(element);
    if (!h) return AXError::invalidUIElement;
    if (h->kind == Handle::Kind::application) {
      for (const x11::TopLevel& t : display_.windows())
        if (t.pid == h->pid && (t.kind == x11::WindowKind::normal || t.kind == x11::WindowKind::dialog)) {
          display_.activate(t.id);
          return AXError::success;
        }
      return AXError::cannotComplete;
    }
    const auto window = getWindow(element);
    if (!window) return AXError::cannotComplete;
    display_.activate(*window);
    return AXError::success;
  }

  // No remote tokens here; the window lookup falls back to the frame match.
  std::optional<Element> createWithRemoteToken(const RemoteToken&) override { return std::nullopt; }

 private:
  static Value valueOrError(Copied c) {
    return c.error == AXError::success && c.value ? std::move(*c.value) : Value(AXErrorValue{c.error});
  }

  // Connects on first use, and again after a failed try.
  bool connected() {
    if (connection_) return true;
    connection_ = dbus::Connection::openAccessibilityBus();
    if (!connection_) return false;
    connection_->setTimeout(timeoutMs_);
    if (!Reader(connection_->call(Message::call(REGISTRY, ACCESSIBLE, "GetChildren"))).refs()) connection_.reset();
    return connection_ != nullptr;
  }

  std::optional<Pid> processOf(const std::string& bus) {
    // Unique connection names are never reused, so the answer keeps.
    if (const auto it = pids_.find(bus); it != pids_.end()) return it->second;
    if (!connected()) return std::nullopt;
    const auto pid = connection_->processOf(bus);
    if (pid) pids_.emplace(bus, *pid);
    return pid;
  }

  // The root object of a process's accessibility connection; empty when it
  // has none.
  Ref applicationOf(Pid pid) {
    if (!connected()) return {};
    const auto apps = Reader(connection_->call(Message::call(REGISTRY, ACCESSIBLE, "GetChildren"))).refs();
    if (!apps) return {};
    for (const Ref& app : *apps)
      if (!app.null() && processOf(app.bus) == pid) return Ref{app.bus, ROOT_PATH};
    return {};
  }

  // --- reading facts ----------------------------------------------------------

  // Sends in one batch the calls for `first` that need no earlier answer
  // and, for `second`, the calls that depend on the role and interfaces a
  // first round learned; then reads every reply.
  struct Group {
    const std::vector<Facts*>& nodes;
    unsigned need;
  };
  void exchange(std::initializer_list<Group> first, const std::vector<Facts*>& second) {
    enum class Kind { role, states, properties, interfaces, children, extents, attributes, text, number, label };
    struct Sent {
      Facts* facts;
      Kind kind;
      size_t index;
    };
    Batch batch(*connection_);
    std::vector<Sent> sent;
    auto send = [&](Facts* f, Kind kind, Message call) { sent.push_back({f, kind, batch.add(std::move(call))}); };
    auto ask = [&](Facts* f, unsigned need) {
      f->loaded |= need;
      if (need & ROLE) {
        send(f, Kind::role, Message::call(f->ref, ACCESSIBLE, "GetRole"));
        send(f, Kind::states, Message::call(f->ref, ACCESSIBLE, "GetState"));
      }
      if (need & NAMES)
        send(f, Kind::properties,
             std::move(Message::call(f->ref, "org.freedesktop.DBus.Properties", "GetAll").add(ACCESSIBLE)));
      if (need & INTERFACES) send(f, Kind::interfaces, Message::call(f->ref, ACCESSIBLE, "GetInterfaces"));
      if (need & CHILDREN) send(f, Kind::children, Message::call(f->ref, ACCESSIBLE, "GetChildren"));
      if (need & EXTENTS)
        send(f, Kind::extents,
             std::move(Message::call(f->ref, COMPONENT, "GetExtents").add(static_cast<std::uint32_t>(0))));
    };
    for (const Group& group : first)
      for (Facts* f : group.nodes) ask(f, group.need);
    for (Facts* f : second) {
      if (f->gone) continue;
      if ((f->loaded & ATTRIBUTES) && hasUsefulAttributes(f->role))
        send(f, Kind::attributes, Message::call(f->ref, ACCESSIBLE, "GetAttributes"));
      std::string subrole;
      const std::string axRole = axRoleOf(*f, &subrole);
      if ((f->loaded & LABEL) && f->name.empty() && isLabelledControl(axRole)) {
        f->labelRead = true;
        send(f, Kind::label, Message::call(f->ref, ACCESSIBLE, "GetRelationSet"));
      }
      if (f->loaded & CONTENT) {
        switch (contentOf(*f, axRole)) {
          case Content::number:
            send(f, Kind::number, Message::property(f->ref, VALUE, "CurrentValue"));
            break;
          case Content::text:
            send(f, Kind::text,
                 std::move(Message::call(f->ref, TEXT, "GetText").add(std::int32_t{0}).add(std::int32_t{-1})));
            break;
          case Content::none:
            break;
        }
      }
    }
    for (const Sent& s : sent) {
      const Message reply = batch.reply(s.index);
      Reader r(reply);
      Facts& f = *s.facts;
      switch (s.kind) {
        case Kind::role:
          if (auto role = r.uint32())
            f.role = static_cast<AtspiRole>(*role);
          else
            f.gone = true;
          break;
        case Kind::states:
          if (auto words = r.uint32s(); words && words->size() >= 2)
            f.states = (*words)[0] | (static_cast<std::uint64_t>((*words)[1]) << 32);
          break;
        case Kind::properties:
          if (auto entries = r.enter(); entries && r.type() == DBUS_TYPE_ARRAY)
            for (; entries->type() == DBUS_TYPE_DICT_ENTRY; entries->next()) {
              Reader entry = *entries->enter();
              const std::string key = entry.string().value_or("");
              if (key == "Name") f.name = entry.string().value_or("");
              if (key == "Description") f.description = entry.string().value_or("");
            }
          break;
        case Kind::interfaces:
          f.interfaces = interfaceBits(r.strings().value_or(std::vector<std::string>{}));
          break;
        case Kind::children:
          f.children.clear();
          for (Ref& c : r.refs().value_or(std::vector<Ref>{}))
            if (!c.null()) f.children.push_back(std::move(c));
          break;
        case Kind::extents:
          f.extents = extentsOf(r);
          break;
        case Kind::attributes:
          f.attributes = r.dictionary().value_or(std::map<std::string, std::string>{});
          break;
        case Kind::text:
          f.text = r.string();
          break;
        case Kind::number:
          f.number = r.number();
          break;
        case Kind::label:
          f.label = labelIn(reply);
          break;
      }
    }
  }

  // Reads what `need` asks of every object, in at most two round trips.
  void load(const std::vector<Facts*>& nodes, unsigned need) {
    exchange({{nodes, need}}, {});
    if (need & (ATTRIBUTES | CONTENT)) exchange({}, nodes);
  }

  static std::optional<Rect> extentsOf(Reader& r) {
    auto fields = r.enter();
    if (!fields) return std::nullopt;
    const auto x = fields->int32(), y = fields->int32(), w = fields->int32(), h = fields->int32();
    if (!x || !y || !w || !h || *x == OFF_SCREEN || *y == OFF_SCREEN) return std::nullopt;
    return Rect::make(*x, *y, *w, *h);
  }

  void beginReadAhead() override {
    std::lock_guard lock(mutex_);
    store_.clear();
    readAheadThread_ = std::this_thread::get_id();
  }
  void endReadAhead() override {
    std::lock_guard lock(mutex_);
    store_.clear();
    readAheadThread_ = std::thread::id();
  }

  bool readingAhead() const { return readAheadThread_ == std::this_thread::get_id(); }

  // Reads everything a walk reads of `root` and the objects below it,
  // breadth first, one batch per level, each level's dependent calls riding
  // with the next level's first ones, and keeps it for the rest of the run.
  // Below a closed pop-up or menu, which a walk reads as options and a
  // search passes through, only what those read.
  const Facts* readSubtree(const Ref& root) {
    // What earlier reads of this run kept of other objects stays.
    std::unordered_set<std::string> seen;
    auto keep = [&](const Ref& ref, unsigned need) -> Facts* {
      // A tree that lists an object twice has it read once.
      if (!seen.insert(ref.key()).second) return nullptr;
      auto& entry = store_[ref.key()];
      entry = std::make_unique<Facts>(ref);
      entry->loaded = need;
      return entry.get();
    };
    std::vector<Facts*> level{keep(root, WALK)};
    std::vector<Facts*> previous;
    for (int depth = 0; !level.empty() || !previous.empty(); ++depth) {
      // A level holds objects of both kinds of need.
      std::vector<Facts*> walked, passed;
      for (Facts* f : level) (f->loaded == WALK ? walked : passed).push_back(f);
      exchange({{walked, WALK}, {passed, OPTIONS}}, previous);
      std::vector<Facts*> next;
      for (const Facts* f : level) {
        if (f->gone || f->role == ATSPI_ROLE_PASSWORD_TEXT || depth >= READ_AHEAD_DEPTH) continue;
        const bool closed = f->loaded != WALK || (f->role == ATSPI_ROLE_COMBO_BOX && !f->has(ATSPI_STATE_EDITABLE)) ||
                            f->role == ATSPI_ROLE_MENU;
        for (const Ref& c : f->children) {
          if (seen.size() >= READ_AHEAD_NODES) break;
          if (Facts* child = keep(c, closed ? OPTIONS : WALK)) next.push_back(child);
        }
      }
      previous = std::move(level);
      level = std::move(next);
    }
    return store_.at(root.key()).get();
  }

  // What the run read ahead of `ref`, when it read all `need` asks.
  const Facts* readAhead(const Ref& ref, unsigned need) const {
    if (store_.empty() || !readingAhead()) return nullptr;
    const auto it = store_.find(ref.key());
    if (it == store_.end() || (it->second->loaded & need) != need) return nullptr;
    return it->second.get();
  }

  // --- attributes ------------------------------------------------------------------

  // Attributes of the system-wide element and of applications.
  Copied readOther(const Handle& h, std::string_view attribute) {
    if (h.kind == Handle::Kind::systemWide) {
      if (attribute != "AXFocusedApplication") return {AXError::attributeUnsupported, std::nullopt};
      const auto active = display_.activeWindow();
      if (!active) return {AXError::noValue, std::nullopt};
      for (const x11::TopLevel& t : display_.windows())
        if (t.id == *active && t.pid) {
          const Ref app = applicationOf(*t.pid);
          if (app.null()) return {AXError::noValue, std::nullopt};
          return {AXError::success, Value(Element(std::make_shared<Handle>(Handle::Kind::application, app, *t.pid)))};
        }
      return {AXError::noValue, std::nullopt};
    }
    if (h.ref.null() || !connected()) return {AXError::invalidUIElement, std::nullopt};
    if (attribute == "AXRole") return {AXError::success, Value("AXApplication")};
    if (attribute == "AXFrontmost") {
      const auto active = display_.activeWindow();
      bool front = false;
      if (active)
        for (const x11::TopLevel& t : display_.windows())
          if (t.id == *active) front = t.pid == h.pid;
      return {AXError::success, Value(front)};
    }
    if (attribute == "AXFocusedUIElement") return focusedIn(h.ref);
    Facts facts(h.ref);
    load({&facts}, ROLE | NAMES | CHILDREN);
    if (facts.gone) return {AXError::invalidUIElement, std::nullopt};
    if (attribute == "AXTitle") return {AXError::success, Value(facts.name)};
    if (attribute == "AXWindows" || attribute == "AXChildren") return {AXError::success, Value(elementsOf(facts.children))};
    return {AXError::attributeUnsupported, std::nullopt};
  }

  Copied readFact(const Facts& facts, std::string_view attribute) {
    std::string subrole;
    const std::string axRole = axRoleOf(facts, &subrole);

    if (attribute == "AXRole") return {AXError::success, Value(axRole)};
    if (attribute == "AXSubrole") {
      if (const char* button = titleBarButtonOf(facts)) subrole = button;
      return subrole.empty() ? Copied{AXError::noValue, std::nullopt} : Copied{AXError::success, Value(subrole)};
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
      // An empty name or description is none: a caption pieced together
      // from both must not gain a stray space.
      const bool titled = namesAreTitles(axRole);
      std::string text;
      if (attribute == "AXTitle")
        text = titled ? facts.name : std::string();
      else
        text = !titled && !facts.name.empty() && axRole != "AXStaticText" ? facts.name : facts.description;
      if (text.empty()) return {AXError::noValue, std::nullopt};
      return {AXError::success, Value(std::move(text))};
    }
    if (attribute == "AXValue") return valueOf(facts, axRole);
    if (attribute == "AXPosition" || attribute == "AXSize") {
      if (!facts.extents) return {AXError::noValue, std::nullopt};
      if (attribute == "AXPosition") return {AXError::success, Value(facts.extents->origin)};
      return {AXError::success, Value(facts.extents->size)};
    }
    if (attribute == "AXChildren") return {AXError::success, Value(elementsOf(facts.children))};
    if (attribute == "AXEnabled") return {AXError::success, Value(facts.has(ATSPI_STATE_SENSITIVE))};
    if (attribute == "AXFocused") return {AXError::success, Value(facts.has(ATSPI_STATE_FOCUSED))};
    if (attribute == "AXPlaceholderValue") {
      const char* placeholder = facts.attribute("placeholder-text");
      if (!placeholder) return {AXError::noValue, std::nullopt};
      return {AXError::success, Value(std::string(placeholder))};
    }
    if (attribute == "AXParent") return parentOf(facts.ref);
    if (attribute == "AXTitleUIElement") {
      const auto label = facts.labelRead ? facts.label
                                         : labelIn(connection_->call(Message::call(facts.ref, ACCESSIBLE, "GetRelationSet")));
      if (!label) return {AXError::noValue, std::nullopt};
      return {AXError::success, Value(wrap(*label))};
    }
    if (attribute == "AXURL") {
      if (facts.role != ATSPI_ROLE_DOCUMENT_WEB) return {AXError::attributeUnsupported, std::nullopt};
      Message call = Message::call(facts.ref, DOCUMENT, "GetAttributeValue");
      call.add("URI");
      const std::string uri = Reader(connection_->call(std::move(call))).string().value_or("");
      if (uri.empty()) return {AXError::noValue, std::nullopt};
      return {AXError::success, Value(Url{uri})};
    }
    if (attribute == "AXSelectedTextRange") {
      if (!(facts.interfaces & HAS_TEXT)) return {AXError::attributeUnsupported, std::nullopt};
      return selectedRange(facts.ref);
    }
    return {AXError::attributeUnsupported, std::nullopt};
  }

  Copied valueOf(const Facts& facts, const std::string& axRole) {
    if (axRole == "AXCheckBox" || axRole == "AXRadioButton") {
      const bool on = facts.has(ATSPI_STATE_CHECKED) || facts.has(ATSPI_STATE_PRESSED) || facts.has(ATSPI_STATE_SELECTED);
      return {AXError::success, Value(static_cast<std::int64_t>(on ? 1 : 0))};
    }
    if ((axRole == "AXStaticText" || axRole == "AXHeading") && !facts.name.empty())
      return {AXError::success, Value(facts.name)};
    // A pop-up shows its chosen item: the item its menu marks selected
    // (web pages), else the pop-up's own name (GTK names it after the item).
    if (axRole == "AXPopUpButton" || axRole == "AXMenuButton") {
      if (auto chosen = selectedItem(facts)) return {AXError::success, Value(std::move(*chosen))};
      return {AXError::success, Value(facts.name)};
    }
    if (facts.number) return {AXError::success, Value(*facts.number)};
    if (facts.text) return {AXError::success, Value(*facts.text)};
    if (axRole == "AXStaticText" || axRole == "AXHeading") return {AXError::success, Value(std::string())};
    return {AXError::noValue, std::nullopt};
  }

  // The name of the item a pop-up's menu marks selected, if one is.
  std::optional<std::string> selectedItem(const Facts& popUp) {
    std::vector<std::unique_ptr<Facts>> owned;
    const std::vector<Ref> firstFour(popUp.children.begin(),
                                     popUp.children.begin() + static_cast<long>(std::min<size_t>(popUp.children.size(), 4)));
    std::vector<Ref> items;
    for (const Facts* menu : factsOf(firstFour, ROLE | CHILDREN, owned))
      if (!menu->gone && menu->role == ATSPI_ROLE_MENU)
        items.insert(items.end(), menu->children.begin(),
                     menu->children.begin() + static_cast<long>(std::min<size_t>(menu->children.size(), 1000)));
    for (const Facts* item : factsOf(items, ROLE | NAMES, owned))
      if (!item->gone && item->has(ATSPI_STATE_SELECTED)) return item->name;
    return std::nullopt;
  }

  // The facts of several objects: from the run's read-ahead where it has
  // them, the rest read together; `owned` keeps those.
  std::vector<const Facts*> factsOf(const std::vector<Ref>& refs, unsigned need,
                                    std::vector<std::unique_ptr<Facts>>& owned) {
    std::vector<const Facts*> out;
    std::vector<Facts*> missing;
    for (const Ref& r : refs) {
      const Facts* f = readAhead(r, need);
      if (!f) {
        owned.push_back(std::make_unique<Facts>(r));
        missing.push_back(owned.back().get());
        f = missing.back();
      }
      out.push_back(f);
    }
    load(missing, need);
    return out;
  }

  Copied parentOf(const Ref& ref) {
    const auto parent = parentRefOf(ref);
    if (!parent) return {AXError::noValue, std::nullopt};
    if (parent->path == ROOT_PATH) {
      const Pid pid = processOf(parent->bus).value_or(0);
      return {AXError::success, Value(Element(std::make_shared<Handle>(Handle::Kind::application, *parent, pid)))};
    }
    return {AXError::success, Value(wrap(*parent))};
  }

  // The first object of the labelled-by relation in a GetRelationSet reply.
  static std::optional<Ref> labelIn(const Message& reply) {
    Reader r(reply);
    auto relations = r.enter();
    if (!relations || r.type() != DBUS_TYPE_ARRAY) return std::nullopt;
    for (; relations->type() == DBUS_TYPE_STRUCT; relations->next()) {
      Reader relation = *relations->enter();
      if (relation.uint32() != static_cast<std::uint32_t>(ATSPI_RELATION_LABELLED_BY)) continue;
      for (const Ref& t : relation.refs().value_or(std::vector<Ref>{}))
        if (!t.null()) return t;
    }
    return std::nullopt;
  }

  Copied selectedRange(const Ref& ref) {
    Batch batch(*connection_);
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
    return {AXError::success, Value(range)};
  }

  // The focused object of an application: the toolkit marks it with the
  // focused state. A browser leaves the mark on documents that no longer
  // hold the focus (its own pages, the page around a focused field), so
  // the deepest marked object counts. Searched breadth first through what
  // is showing, one batch per level, within a bound.
  Copied focusedIn(const Ref& app) {
    Facts root(app);
    load({&root}, CHILDREN);
    std::vector<std::unique_ptr<Facts>> owned;
    std::vector<Ref> level = root.children;
    std::optional<Ref> found;
    size_t visited = 0;
    for (bool windows = true; !level.empty() && visited < 5000; windows = false) {
      visited += level.size();
      std::vector<Ref> next;
      for (const Facts* f : factsOf(level, ROLE | CHILDREN, owned)) {
        if (f->gone) continue;
        if (f->has(ATSPI_STATE_FOCUSED)) found = f->ref;
        if (!windows && !f->has(ATSPI_STATE_SHOWING)) continue;
        next.insert(next.end(), f->children.begin(),
                    f->children.begin() + static_cast<long>(std::min<size_t>(f->children.size(), 1000)));
      }
      level = std::move(next);
      owned.clear();
    }
    if (!found) return {AXError::noValue, std::nullopt};
    return {AXError::success, Value(wrap(*found))};
  }

  // The subrole of a button of the window's own title bar, which the
  // assistant must never press (it would close or shrink the window), or
  // null. GTK draws that title bar itself when a window has a header bar:
  // the window's panel, holding a box of buttons for minimise, maximise and
  // close. Those buttons are the only ones GTK makes that cannot take the
  // focus, and they sit in that one place, so focus and position tell them
  // apart in any language; the name picks which of the three it is, and an
  // unknown one counts as close.
  const char* titleBarButtonOf(const Facts& facts) {
    if (facts.role != ATSPI_ROLE_PUSH_BUTTON || facts.has(ATSPI_STATE_FOCUSABLE)) return nullptr;
    static constexpr AtspiRole CHAIN[] = {ATSPI_ROLE_FILLER, ATSPI_ROLE_PANEL};
    std::optional<Ref> at = parentRefOf(facts.ref);
    for (AtspiRole role : CHAIN) {
      if (!at) return nullptr;
      Facts up(*at);
      load({&up}, ROLE);
      if (up.gone || up.role != role) return nullptr;
      at = parentRefOf(*at);
    }
    if (!at) return nullptr;
    Facts window(*at);
    load({&window}, ROLE);
    if (window.role != ATSPI_ROLE_FRAME && window.role != ATSPI_ROLE_DIALOG) return nullptr;
    // Only these few buttons need their names, so they are read here.
    std::string name = facts.name;
    if (!(facts.loaded & NAMES)) {
      Facts named(facts.ref);
      load({&named}, NAMES);
      name = named.name;
    }
    if (name == "Minimize") return "AXMinimizeButton";
    if (name == "Maximize" || name == "Restore") return "AXZoomButton";
    return "AXCloseButton";
  }

  // --- actions ------------------------------------------------------------------------

  // The names of an object's actions, in order, given its GetActions reply.
  // GetActions gives each action's localized name (GTK says "Click", and
  // "Klicken" in German), so the names the toolkit defines ("click") are
  // asked for one by one, all in one batch.
  std::vector<std::string> actionNamesOf(const Ref& ref, const Message& getActions) {
    Reader r(getActions);
    auto actions = r.enter();
    if (!actions || r.type() != DBUS_TYPE_ARRAY) return {};
    std::int32_t count = 0;
    for (; actions->type() == DBUS_TYPE_STRUCT; actions->next()) ++count;
    Batch batch(*connection_);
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

  static const char* axActionOf(const std::string& name) {
    if (name == "click" || name == "press" || name == "activate" || name == "toggle" || name == "jump" ||
        name == "open" || name == "check" || name == "uncheck" || name == "select")
      return "AXPress";
    if (name == "showMenu" || name == "show_menu") return "AXShowMenu";
    return nullptr;
  }

  // Chooses a menu item of a combo box through the combo box's Selection:
  // none when `item` is no such item, else whether the choice was taken.
  std::optional<bool> chooseInPopUp(const Ref& item) {
    Facts facts(item);
    load({&facts}, ROLE);
    if (facts.gone || facts.role != ATSPI_ROLE_MENU_ITEM) return std::nullopt;
    const auto menu = parentRefOf(item);
    const auto comboBox = menu ? parentRefOf(*menu) : std::nullopt;
    if (!comboBox) return std::nullopt;
    Facts box(*comboBox);
    load({&box}, ROLE | INTERFACES);
    if (box.gone || box.role != ATSPI_ROLE_COMBO_BOX || !(box.interfaces & HAS_SELECTION)) return std::nullopt;
    const auto index = Reader(connection_->call(Message::call(item, ACCESSIBLE, "GetIndexInParent"))).int32();
    if (!index || *index < 0) return std::nullopt;
    return selectChild(*comboBox, *index) == AXError::success;
  }

  // Selects an object among its parent's children.
  AXError pickInParent(const Ref& ref) {
    const auto parent = parentRefOf(ref);
    const auto index = Reader(connection_->call(Message::call(ref, ACCESSIBLE, "GetIndexInParent"))).int32();
    if (!parent || !index || *index < 0) return AXError::actionUnsupported;
    return selectChild(*parent, *index);
  }

  AXError selectChild(const Ref& container, std::int32_t index) {
    Message call = Message::call(container, SELECTION, "SelectChild");
    call.add(index);
    const Message reply = connection_->call(std::move(call));
    if (!reply.ok()) return AXError::actionUnsupported;
    return Reader(reply).boolean().value_or(false) ? AXError::success : AXError::cannotComplete;
  }

  std::optional<Ref> parentRefOf(const Ref& ref) {
    auto parent = Reader(connection_->call(Message::property(ref, ACCESSIBLE, "Parent"))).ref();
    if (!parent || parent->null()) return std::nullopt;
    return parent;
  }

  // Closes the open pop-up an entry belongs to: its combo box, a few levels
  // up, pressed again while it shows its list.
  AXError closePopUp(const Ref& ref) {
    Ref at = ref;
    for (int up = 0; up < 4; ++up) {
      Facts facts(at);
      load({&facts}, ROLE);
      if (facts.gone) return AXError::invalidUIElement;
      if (facts.role == ATSPI_ROLE_COMBO_BOX) {
        if (!facts.has(ATSPI_STATE_EXPANDED)) return AXError::success;
        const std::vector<std::string> names =
            actionNamesOf(at, connection_->call(Message::call(at, ACTION, "GetActions")));
        for (size_t i = 0; i < names.size(); ++i)
          if (names[i] == "press" || names[i] == "open" || names[i] == "click") {
            Message call = Message::call(at, ACTION, "DoAction");
            call.add(static_cast<std::int32_t>(i));
            return succeeded(std::move(call));
          }
        return AXError::actionUnsupported;
      }
      const auto parent = parentRefOf(at);
      if (!parent) break;
      at = *parent;
    }
    return AXError::actionUnsupported;
  }

  static Message setCurrentValue(const Ref& ref, double value) {
    Message call = Message::call(ref, "org.freedesktop.DBus.Properties", "Set");
    call.add(VALUE).add("CurrentValue").add(dbus::VariantDouble{value});
    return call;
  }

  AXError succeeded(Message call) {
    return Reader(connection_->call(std::move(call))).boolean().value_or(false) ? AXError::success
                                                                              : AXError::cannotComplete;
  }

  AXError step(const Ref& ref, bool up) {
    Batch batch(*connection_);
    const size_t now = batch.add(Message::property(ref, VALUE, "CurrentValue"));
    const size_t increment = batch.add(Message::property(ref, VALUE, "MinimumIncrement"));
    const auto current = Reader(batch.reply(now)).number();
    if (!current) return AXError::actionUnsupported;
    double by = Reader(batch.reply(increment)).number().value_or(1);
    if (!(by > 0)) by = 1;
    return connection_->call(setCurrentValue(ref, *current + (up ? by : -by))).ok() ? AXError::success
                                                                                     : AXError::cannotComplete;
  }

  // The deepest object under the point, asking each level which child is there.
  Ref deepest(Ref object, double x, double y) {
    for (int depth = 0; depth < 64; ++depth) {
      Message call = Message::call(object, COMPONENT, "GetAccessibleAtPoint");
      call.add(static_cast<std::int32_t>(std::lround(x)))
          .add(static_cast<std::int32_t>(std::lround(y)))
          .add(static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN));
      const auto child = Reader(connection_->call(std::move(call))).ref();
      if (!child || child->null() || *child == object) return object;
      object = *child;
    }
    return object;
  }

  x11::Display& display_;
  std::unique_ptr<dbus::Connection> connection_;
  int timeoutMs_ = 2000;
  std::unordered_map<std::string, Pid> pids_;
  // What the current read-ahead run read, and the thread it serves.
  std::unordered_map<std::string, std::unique_ptr<Facts>> store_;
  std::thread::id readAheadThread_;
  // One connection, the pid table and the facts read ahead: one call at a time.
  std::mutex mutex_;
};

// Sets org.a11y.Status IsEnabled on the session bus, on a connection of
// its own.
bool enableAccessibilityBus() {
  auto session = dbus::Connection::openSessionBus();
  if (!session) return false;
  Message call = Message::call({"org.a11y.Bus", "/org/a11y/bus"}, "org.freedesktop.DBus.Properties", "Set");
  call.add("org.a11y.Status").add("IsEnabled").add(dbus::VariantBool{true});
  return session->call(std::move(call)).ok();
}

}  // namespace

std::unique_ptr<Accessibility> open(x11::Display& display) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("AT_SPI_BUS_ADDRESS")) return nullptr;
  return std::make_unique<AtspiService>(display);
}

}  // namespace vanu::platform::atspi
