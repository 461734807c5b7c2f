#include "platform/linux/atspi.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vanu::platform::atspi {

namespace {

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

// --- element handles ----------------------------------------------------------

struct Handle final : ElementHandle {
  enum class Kind { systemWide, application, node };
  Handle(Kind k, AtspiAccessible* o, Pid p) : kind(k), object(o), pid(p) {}
  ~Handle() override {
    if (object) g_object_unref(object);
  }
  bool sameAs(const ElementHandle& other) const override {
    const auto* h = dynamic_cast<const Handle*>(&other);
    if (!h || h->kind != kind) return false;
    if (kind == Kind::systemWide) return true;
    if (kind == Kind::application && (!object || !h->object)) return pid == h->pid;
    if (object == h->object) return true;
    if (!object || !h->object) return false;
    const AtspiObject* a = ATSPI_OBJECT(object);
    const AtspiObject* b = ATSPI_OBJECT(h->object);
    return a->app && b->app && std::strcmp(a->app->bus_name, b->app->bus_name) == 0 &&
           std::strcmp(a->path, b->path) == 0;
  }
  Kind kind;
  AtspiAccessible* object;  // owned reference; null for the system-wide element
  Pid pid;
};

const Handle* handleOf(const Element& e) { return dynamic_cast<const Handle*>(e.handle()); }

Element wrap(AtspiAccessible* object, Handle::Kind kind = Handle::Kind::node, Pid pid = 0) {
  if (!object) return {};
  return Element(std::make_shared<Handle>(kind, object, pid));
}

// A GError owner that also says whether a call failed.
struct Error {
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  GError** operator&() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

std::string take(gchar* text) {
  if (!text) return {};
  std::string out = text;
  g_free(text);
  return out;
}

// What one read of an element learns, each asked for at most once: a
// snapshot reads ten attributes of every node, and several share a round
// trip (title and description the name, position and size the extents).
class Facts {
 public:
  Facts(AtspiAccessible* object, AtspiRole role) : object_(object), role_(role) {
    states_ = atspi_accessible_get_state_set(object);
  }
  ~Facts() {
    if (states_) g_object_unref(states_);
    if (attributes_) g_hash_table_unref(attributes_);
  }
  Facts(const Facts&) = delete;
  Facts& operator=(const Facts&) = delete;

  AtspiAccessible* object() const { return object_; }
  AtspiRole role() const { return role_; }
  bool has(AtspiStateType state) const { return states_ && atspi_state_set_contains(states_, state); }
  const std::string& name() {
    if (!name_) name_ = take(atspi_accessible_get_name(object_, nullptr));
    return *name_;
  }
  const std::optional<Rect>& extents() {
    if (!extents_) extents_ = extentsOf(object_);
    return *extents_;
  }
  // An object attribute ("placeholder-text", "text-input-type", ...).
  const char* attribute(const char* key) {
    if (!attributesRead_) {
      attributesRead_ = true;
      attributes_ = atspi_accessible_get_attributes(object_, nullptr);
    }
    return attributes_ ? static_cast<const char*>(g_hash_table_lookup(attributes_, key)) : nullptr;
  }

  static std::optional<Rect> extentsOf(AtspiAccessible* object) {
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (!component) return std::nullopt;
    Error error;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (error || !r) {
      if (r) g_free(r);
      return std::nullopt;
    }
    const Rect rect = Rect::make(r->x, r->y, r->width, r->height);
    const bool offScreen = r->x == OFF_SCREEN || r->y == OFF_SCREEN;
    g_free(r);
    if (offScreen) return std::nullopt;
    return rect;
  }

 private:
  AtspiAccessible* object_;
  AtspiRole role_;
  AtspiStateSet* states_ = nullptr;
  std::optional<std::string> name_;
  std::optional<std::optional<Rect>> extents_;
  bool attributesRead_ = false;
  GHashTable* attributes_ = nullptr;
};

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
    return Element(std::make_shared<Handle>(Handle::Kind::systemWide, nullptr, 0));
  }
  AXError setMessagingTimeout(const Element&, double seconds) override {
    std::lock_guard lock(mutex_);
    const int ms = static_cast<int>(std::lround(seconds * 1000));
    atspi_set_timeout(ms, ms);
    return AXError::success;
  }

  Copied copyAttributeValue(const Element& element, std::string_view attribute) override {
    std::lock_guard lock(mutex_);
    return readAttribute(element, attribute);
  }
  std::optional<Value::List> copyMultipleAttributeValues(const Element& element,
                                                         const std::vector<std::string>& attributes) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || !h->object) return std::nullopt;
    // One role query tells whether the element is still there.
    Error error;
    const AtspiRole role = atspi_accessible_get_role(h->object, &error);
    if (error) return std::nullopt;
    Value::List values;
    Facts facts(h->object, role);
    for (const std::string& a : attributes) {
      Copied c = h->kind == Handle::Kind::node ? readFact(facts, a) : readAttribute(element, a, role);
      values.push_back(c.error == AXError::success && c.value ? std::move(*c.value) : Value(AXErrorValue{c.error}));
    }
    return values;
  }

  std::optional<std::vector<std::string>> copyActionNames(const Element& element) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || !h->object) return std::nullopt;
    std::vector<std::string> names;
    AtspiAction* action = atspi_accessible_get_action_iface(h->object);
    if (action) {
      Error error;
      const gint count = atspi_action_get_n_actions(action, &error);
      for (gint i = 0; i < count; ++i) {
        const std::string name = take(atspi_action_get_action_name(action, i, nullptr));
        if (const char* ax = axActionOf(name)) names.push_back(ax);
      }
      g_object_unref(action);
    }
    AtspiValue* value = atspi_accessible_get_value_iface(h->object);
    if (value) {
      names.push_back("AXIncrement");
      names.push_back("AXDecrement");
      g_object_unref(value);
    }
    return names;
  }

  AXError performAction(const Element& element, std::string_view axAction) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || !h->object) return AXError::invalidUIElement;
    if (axAction == "AXIncrement" || axAction == "AXDecrement") return step(h->object, axAction == "AXIncrement");
    AtspiAction* action = atspi_accessible_get_action_iface(h->object);
    if (!action) return AXError::actionUnsupported;
    AXError result = AXError::actionUnsupported;
    Error error;
    const gint count = atspi_action_get_n_actions(action, &error);
    for (gint i = 0; i < count; ++i) {
      const std::string name = take(atspi_action_get_action_name(action, i, nullptr));
      const char* ax = axActionOf(name);
      if (!ax || axAction != ax) continue;
      Error failed;
      result = atspi_action_do_action(action, i, &failed) && !failed ? AXError::success : AXError::cannotComplete;
      break;
    }
    g_object_unref(action);
    return result;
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
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || !h->object) return AXError::invalidUIElement;
    if (attribute == "AXFocused") {
      AtspiComponent* component = atspi_accessible_get_component_iface(h->object);
      if (!component) return AXError::attributeUnsupported;
      Error error;
      const bool ok = atspi_component_grab_focus(component, &error) && !error;
      g_object_unref(component);
      return ok ? AXError::success : AXError::cannotComplete;
    }
    if (attribute == "AXValue") {
      if (const auto text = value.text()) {
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(h->object);
        if (!editable) return AXError::attributeUnsupported;
        Error error;
        const bool ok = atspi_editable_text_set_text_contents(editable, text->c_str(), &error) && !error;
        g_object_unref(editable);
        return ok ? AXError::success : AXError::cannotComplete;
      }
      if (const auto number = value.number()) {
        AtspiValue* v = atspi_accessible_get_value_iface(h->object);
        if (!v) return AXError::attributeUnsupported;
        Error error;
        const bool ok = atspi_value_set_current_value(v, *number, &error) && !error;
        g_object_unref(v);
        return ok ? AXError::success : AXError::cannotComplete;
      }
      return AXError::illegalArgument;
    }
    return AXError::attributeUnsupported;
  }

  std::optional<Element> copyElementAtPosition(const Element&, double x, double y) override {
    // The topmost window under the point, then down through its children.
    std::optional<int> pid;
    for (const x11::TopLevel& t : display_.windows())
      if (t.onScreen && t.pid && vanu::platform::contains(t.frame, Point{x, y})) {
        pid = *t.pid;
        break;
      }
    if (!pid) return std::nullopt;
    std::lock_guard lock(mutex_);
    AtspiAccessible* app = applicationOf(*pid);
    if (!app) return std::nullopt;
    AtspiAccessible* found = nullptr;
    Error error;
    const gint count = atspi_accessible_get_child_count(app, &error);
    for (gint i = 0; i < count && !found; ++i) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
      if (!window) continue;
      if (covers(window, x, y)) {
        found = deepest(window, x, y);
      } else {
        g_object_unref(window);
      }
    }
    g_object_unref(app);
    if (!found) return std::nullopt;
    return wrap(found);
  }

  std::optional<Pid> getPid(const Element& element) override {
    const Handle* h = handleOf(element);
    if (!h) return std::nullopt;
    if (h->kind == Handle::Kind::application) return h->pid;
    if (!h->object) return std::nullopt;
    std::lock_guard lock(mutex_);
    Error error;
    const guint pid = atspi_accessible_get_process_id(h->object, &error);
    if (error) return std::nullopt;
    return static_cast<Pid>(pid);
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
      if (!h || !h->object) return std::nullopt;
      extents = Facts::extentsOf(h->object);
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

  // No remote tokens here; the window lookup falls back to the frame match.
  std::optional<Element> createWithRemoteToken(const RemoteToken&) override { return std::nullopt; }

 private:
  // Connects on first use, on the thread that uses it: the library's D-Bus
  // connection then serves its calls where they are made.
  bool connected() {
    if (!tried_) {
      tried_ = true;
      if (atspi_init() >= 0) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        Error error;
        if (desktop) atspi_accessible_get_child_count(desktop, &error);
        connected_ = desktop && !error;
        if (desktop) g_object_unref(desktop);
      }
    }
    return connected_;
  }

  // The application of a process, a new reference; null when it has no
  // accessibility connection.
  AtspiAccessible* applicationOf(Pid pid) {
    if (!connected()) return nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* match = nullptr;
    Error error;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    for (gint i = 0; i < count && !match; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!app) continue;
      Error pidError;
      if (atspi_accessible_get_process_id(app, &pidError) == static_cast<guint>(pid) && !pidError) {
        // The library's cache of children goes stale, so children are asked
        // for every time. States, roles and interfaces stay cached: the
        // library updates them from events inside its own dispatch, where
        // asking the application would deadlock.
        atspi_accessible_set_cache_mask(
            app, static_cast<AtspiCache>(ATSPI_CACHE_PARENT | ATSPI_CACHE_STATES | ATSPI_CACHE_ROLE |
                                         ATSPI_CACHE_INTERFACES));
        match = app;
      } else {
        g_object_unref(app);
      }
    }
    g_object_unref(desktop);
    return match;
  }

  static const char* axActionOf(const std::string& name) {
    if (name == "click" || name == "press" || name == "activate" || name == "toggle" || name == "jump" ||
        name == "open" || name == "check" || name == "uncheck" || name == "select")
      return "AXPress";
    if (name == "showMenu" || name == "show_menu") return "AXShowMenu";
    return nullptr;
  }

  static AXError step(AtspiAccessible* object, bool up) {
    AtspiValue* v = atspi_accessible_get_value_iface(object);
    if (!v) return AXError::actionUnsupported;
    Error error;
    const double now = atspi_value_get_current_value(v, &error);
    double increment = atspi_value_get_minimum_increment(v, nullptr);
    if (!(increment > 0)) increment = 1;
    Error failed;
    const bool ok = !error && atspi_value_set_current_value(v, now + (up ? increment : -increment), &failed) && !failed;
    g_object_unref(v);
    return ok ? AXError::success : AXError::cannotComplete;
  }

  static bool covers(AtspiAccessible* object, double x, double y) {
    const auto r = Facts::extentsOf(object);
    return r && vanu::platform::contains(*r, Point{x, y});
  }

  // The deepest showing descendant under the point; takes `object`'s
  // reference and gives one back.
  static AtspiAccessible* deepest(AtspiAccessible* object, double x, double y) {
    for (int depth = 0; depth < 64; ++depth) {
      AtspiComponent* component = atspi_accessible_get_component_iface(object);
      if (!component) return object;
      AtspiAccessible* child = atspi_component_get_accessible_at_point(
          component, static_cast<gint>(std::lround(x)), static_cast<gint>(std::lround(y)), ATSPI_COORD_TYPE_SCREEN,
          nullptr);
      g_object_unref(component);
      if (!child || child == object) {
        if (child) g_object_unref(child);
        return object;
      }
      g_object_unref(object);
      object = child;
    }
    return object;
  }

  static std::string axRoleOf(Facts& facts, std::string* subrole) {
    const AtspiRole role = facts.role();
    for (const RoleRow& row : ROLE_TABLE) {
      if (row.role != role) continue;
      std::string ax = row.axRole;
      if (row.axSubrole) *subrole = row.axSubrole;
      if ((role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) && facts.has(ATSPI_STATE_MULTI_LINE)) ax = "AXTextArea";
      if (role == ATSPI_ROLE_COMBO_BOX && facts.has(ATSPI_STATE_EDITABLE)) ax = "AXComboBox";
      // A web page's label holds its text in a child of its own; counted as
      // text too it would be read twice.
      if (role == ATSPI_ROLE_LABEL && atspi_accessible_get_child_count(facts.object(), nullptr) > 0) ax = "AXGroup";
      // A search entry is marked by its input type (web pages).
      if (ax == "AXTextField" && subrole->empty()) {
        const char* type = facts.attribute("text-input-type");
        if (type && std::strcmp(type, "search") == 0) *subrole = "AXSearchField";
      }
      return ax;
    }
    return "AXGroup";
  }

  Copied readAttribute(const Element& element, std::string_view attribute,
                       std::optional<AtspiRole> knownRole = std::nullopt) {
    const Handle* h = handleOf(element);
    if (!h) return {AXError::invalidUIElement, std::nullopt};
    if (h->kind == Handle::Kind::systemWide) {
      if (attribute == "AXFocusedApplication") {
        const auto active = display_.activeWindow();
        if (!active) return {AXError::noValue, std::nullopt};
        for (const x11::TopLevel& t : display_.windows())
          if (t.id == *active && t.pid) {
            AtspiAccessible* app = applicationOf(*t.pid);
            if (!app) return {AXError::noValue, std::nullopt};
            return {AXError::success, Value(wrap(app, Handle::Kind::application, *t.pid))};
          }
        return {AXError::noValue, std::nullopt};
      }
      return {AXError::attributeUnsupported, std::nullopt};
    }
    AtspiAccessible* object = h->object;
    if (!object) return {AXError::invalidUIElement, std::nullopt};
    Error error;
    const AtspiRole role = knownRole ? *knownRole : atspi_accessible_get_role(object, &error);
    if (error) return {AXError::invalidUIElement, std::nullopt};

    if (h->kind == Handle::Kind::application) {
      if (attribute == "AXRole") return {AXError::success, Value("AXApplication")};
      if (attribute == "AXTitle") return {AXError::success, Value(take(atspi_accessible_get_name(object, nullptr)))};
      if (attribute == "AXWindows" || attribute == "AXChildren") return {AXError::success, Value(childrenOf(object))};
      if (attribute == "AXFrontmost") {
        const auto active = display_.activeWindow();
        bool front = false;
        if (active)
          for (const x11::TopLevel& t : display_.windows())
            if (t.id == *active) front = t.pid == h->pid;
        return {AXError::success, Value(front)};
      }
      if (attribute == "AXFocusedUIElement") return focusedIn(object);
      return {AXError::attributeUnsupported, std::nullopt};
    }

    Facts facts(object, role);
    return readFact(facts, attribute);
  }

  Copied readFact(Facts& facts, std::string_view attribute) {
    AtspiAccessible* object = facts.object();
    const AtspiRole role = facts.role();
    std::string subrole;
    const std::string axRole = axRoleOf(facts, &subrole);

    if (attribute == "AXRole") return {AXError::success, Value(axRole)};
    if (attribute == "AXSubrole")
      return subrole.empty() ? Copied{AXError::noValue, std::nullopt} : Copied{AXError::success, Value(subrole)};
    if (attribute == "AXTitle" || attribute == "AXDescription") {
      const std::string& name = facts.name();
      const bool titled = namesAreTitles(axRole);
      if (attribute == "AXTitle") return {AXError::success, Value(titled ? name : std::string())};
      if (!titled && !name.empty() && axRole != "AXStaticText") return {AXError::success, Value(name)};
      return {AXError::success, Value(take(atspi_accessible_get_description(object, nullptr)))};
    }
    if (attribute == "AXValue") return valueOf(facts, axRole);
    if (attribute == "AXPosition" || attribute == "AXSize") {
      const auto& r = facts.extents();
      if (!r) return {AXError::noValue, std::nullopt};
      if (attribute == "AXPosition") return {AXError::success, Value(r->origin)};
      return {AXError::success, Value(r->size)};
    }
    if (attribute == "AXChildren") return {AXError::success, Value(childrenOf(object))};
    if (attribute == "AXParent") {
      AtspiAccessible* parent = atspi_accessible_get_parent(object, nullptr);
      if (!parent) return {AXError::noValue, std::nullopt};
      if (atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION) {
        Error pidError;
        const guint pid = atspi_accessible_get_process_id(parent, &pidError);
        return {AXError::success, Value(wrap(parent, Handle::Kind::application, static_cast<Pid>(pid)))};
      }
      return {AXError::success, Value(wrap(parent))};
    }
    if (attribute == "AXEnabled") return {AXError::success, Value(facts.has(ATSPI_STATE_SENSITIVE))};
    if (attribute == "AXFocused") return {AXError::success, Value(facts.has(ATSPI_STATE_FOCUSED))};
    if (attribute == "AXTitleUIElement") return labelOf(object);
    if (attribute == "AXPlaceholderValue") {
      const char* placeholder = facts.attribute("placeholder-text");
      if (!placeholder) return {AXError::noValue, std::nullopt};
      return {AXError::success, Value(std::string(placeholder))};
    }
    if (attribute == "AXURL") {
      if (role != ATSPI_ROLE_DOCUMENT_WEB) return {AXError::attributeUnsupported, std::nullopt};
      AtspiDocument* document = atspi_accessible_get_document_iface(object);
      if (!document) return {AXError::noValue, std::nullopt};
      char key[] = "URI";  // the library's signature takes it as mutable
      const std::string uri = take(atspi_document_get_document_attribute_value(document, key, nullptr));
      g_object_unref(document);
      if (uri.empty()) return {AXError::noValue, std::nullopt};
      return {AXError::success, Value(Url{uri})};
    }
    if (attribute == "AXSelectedTextRange") {
      AtspiText* text = atspi_accessible_get_text_iface(object);
      if (!text) return {AXError::attributeUnsupported, std::nullopt};
      const gint caret = atspi_text_get_caret_offset(text, nullptr);
      Range range{caret < 0 ? 0 : caret, 0};
      if (atspi_text_get_n_selections(text, nullptr) > 0) {
        AtspiRange* selection = atspi_text_get_selection(text, 0, nullptr);
        if (selection) {
          range = Range{selection->start_offset, selection->end_offset - selection->start_offset};
          g_free(selection);
        }
      }
      g_object_unref(text);
      return {AXError::success, Value(range)};
    }
    return {AXError::attributeUnsupported, std::nullopt};
  }

  static Copied valueOf(Facts& facts, const std::string& axRole) {
    AtspiAccessible* object = facts.object();
    const AtspiRole role = facts.role();
    if (axRole == "AXCheckBox" || axRole == "AXRadioButton") {
      const bool on = facts.has(ATSPI_STATE_CHECKED) || facts.has(ATSPI_STATE_PRESSED) || facts.has(ATSPI_STATE_SELECTED);
      return {AXError::success, Value(static_cast<std::int64_t>(on ? 1 : 0))};
    }
    if (axRole == "AXStaticText" || axRole == "AXHeading") {
      std::string name = facts.name();
      if (name.empty()) name = textOf(object);
      return {AXError::success, Value(name)};
    }
    // A pop-up shows its chosen item: the item its menu marks selected
    // (web pages), else the pop-up's own name (GTK names it after the item).
    if (axRole == "AXPopUpButton" || axRole == "AXMenuButton") {
      if (auto chosen = selectedItem(object)) return {AXError::success, Value(std::move(*chosen))};
      return {AXError::success, Value(facts.name())};
    }
    if (role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SCROLL_BAR ||
        role == ATSPI_ROLE_PROGRESS_BAR) {
      AtspiValue* v = atspi_accessible_get_value_iface(object);
      if (v) {
        Error error;
        const double now = atspi_value_get_current_value(v, &error);
        g_object_unref(v);
        if (!error) return {AXError::success, Value(now)};
      }
    }
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text) return {AXError::noValue, std::nullopt};
    std::string contents = take(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return {AXError::success, Value(std::move(contents))};
  }

  // The name of the selected item of a pop-up's menu, if it marks one.
  static std::optional<std::string> selectedItem(AtspiAccessible* popUp) {
    std::optional<std::string> chosen;
    const gint menus = atspi_accessible_get_child_count(popUp, nullptr);
    for (gint m = 0; m < menus && m < 4 && !chosen; ++m) {
      AtspiAccessible* menu = atspi_accessible_get_child_at_index(popUp, m, nullptr);
      if (!menu) continue;
      if (atspi_accessible_get_role(menu, nullptr) == ATSPI_ROLE_MENU) {
        const gint items = atspi_accessible_get_child_count(menu, nullptr);
        for (gint i = 0; i < items && i < 1000 && !chosen; ++i) {
          AtspiAccessible* item = atspi_accessible_get_child_at_index(menu, i, nullptr);
          if (!item) continue;
          AtspiStateSet* states = atspi_accessible_get_state_set(item);
          if (states && atspi_state_set_contains(states, ATSPI_STATE_SELECTED))
            chosen = take(atspi_accessible_get_name(item, nullptr));
          if (states) g_object_unref(states);
          g_object_unref(item);
        }
      }
      g_object_unref(menu);
    }
    return chosen;
  }

  static std::string textOf(AtspiAccessible* object) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text) return {};
    std::string out = take(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return out;
  }

  static Value::List childrenOf(AtspiAccessible* object) {
    Value::List children;
    Error error;
    const gint count = atspi_accessible_get_child_count(object, &error);
    for (gint i = 0; i < count && i < 10000; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
      if (child) children.push_back(Value(wrap(child)));
    }
    return children;
  }

  static Copied labelOf(AtspiAccessible* object) {
    GArray* relations = atspi_accessible_get_relation_set(object, nullptr);
    if (!relations) return {AXError::noValue, std::nullopt};
    std::optional<Element> label;
    for (guint i = 0; i < relations->len && !label; ++i) {
      AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY &&
          atspi_relation_get_n_targets(relation) > 0)
        label = wrap(atspi_relation_get_target(relation, 0));
    }
    for (guint i = 0; i < relations->len; ++i) g_object_unref(g_array_index(relations, AtspiRelation*, i));
    g_array_free(relations, TRUE);
    if (!label || !*label) return {AXError::noValue, std::nullopt};
    return {AXError::success, Value(*label)};
  }


  // The focused element of an application: down through the focused
  // window's children that hold the focus.
  static Copied focusedIn(AtspiAccessible* app) {
    // The toolkit marks the focused element with the focused state; search
    // the showing tree breadth first, within a bound.
    std::vector<AtspiAccessible*> pending;
    Error error;
    const gint windows = atspi_accessible_get_child_count(app, &error);
    for (gint i = 0; i < windows; ++i)
      if (AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, nullptr)) pending.push_back(w);
    AtspiAccessible* found = nullptr;
    size_t visited = 0;
    for (size_t at = 0; at < pending.size() && !found && visited < 5000; ++at, ++visited) {
      AtspiAccessible* node = pending[at];
      AtspiStateSet* states = atspi_accessible_get_state_set(node);
      const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      if (states) g_object_unref(states);
      if (focused) {
        found = node;
        g_object_ref(found);
        break;
      }
      if (!showing && at >= static_cast<size_t>(windows)) continue;
      const gint count = atspi_accessible_get_child_count(node, nullptr);
      for (gint i = 0; i < count && i < 1000; ++i)
        if (AtspiAccessible* c = atspi_accessible_get_child_at_index(node, i, nullptr)) pending.push_back(c);
    }
    for (AtspiAccessible* p : pending) g_object_unref(p);
    if (!found) return {AXError::noValue, std::nullopt};
    return {AXError::success, Value(wrap(found))};
  }

  x11::Display& display_;
  bool tried_ = false;
  bool connected_ = false;
  // The library keeps one D-Bus connection and its own tables; one call at
  // a time.
  std::mutex mutex_;
};

// Sets org.a11y.Status IsEnabled on the session bus, on a connection of
// its own so that libatspi's is not disturbed.
bool enableAccessibilityBus() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    dbus_error_free(&error);
    return false;
  }
  DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                   "Set");
  const char* interface = "org.a11y.Status";
  const char* property = "IsEnabled";
  const dbus_bool_t on = TRUE;
  DBusMessageIter args, variant;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
  dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
  dbus_message_iter_close_container(&args, &variant);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
  const bool ok = reply != nullptr;
  if (reply) dbus_message_unref(reply);
  dbus_message_unref(call);
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return ok;
}

}  // namespace

std::unique_ptr<Accessibility> open(x11::Display& display) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("AT_SPI_BUS_ADDRESS")) return nullptr;
  return std::make_unique<AtspiService>(display);
}

}  // namespace vanu::platform::atspi
