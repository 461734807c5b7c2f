// The accessibility service over AT-SPI2: it locks, finds the object an
// element stands for, and hands the work to the tree reader
// (atspi_tree.cpp), the attribute reads (atspi_attributes.cpp) and the
// actions (atspi_actions.cpp). What only the window manager knows (which
// window is in front, raising one, the window under a point) comes from
// the X11 display.
#include "platform/atspi/atspi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/atspi/atspi_actions.h"
#include "platform/atspi/atspi_attributes.h"
#include "platform/atspi/atspi_tree.h"

namespace vanu::platform::atspi {

namespace {

// Sets org.a11y.Status IsEnabled on the session bus, on a connection of
// its own.
bool enableAccessibilityBus() {
  auto session = dbus::Connection::openSessionBus();
  if (!session) return false;
  Message call = Message::call({"org.a11y.Bus", "/org/a11y/bus"}, "org.freedesktop.DBus.Properties", "Set");
  call.add("org.a11y.Status").add("IsEnabled").add(dbus::VariantBool{true});
  return session->call(std::move(call)).ok();
}

Value valueOrError(Copied c) {
  return c.error == AXError::success && c.value ? std::move(*c.value) : Value(AXErrorValue{c.error});
}

class AtspiService final : public Accessibility {
 public:
  explicit AtspiService(TopLevels& display)
      : display_(display), listener_([this](std::stop_token stop) { takeAnnouncements(stop); }) {}
  ~AtspiService() override {
    listener_.request_stop();
    listener_.join();
  }

  bool isProcessTrusted() override {
    std::lock_guard lock(mutex_);
    return tree_.connected();
  }
  // Asking is switching the bus's flag on, so that applications started
  // from now on build their trees.
  bool isProcessTrustedWithPrompt() override {
    enableAccessibilityBus();
    return isProcessTrusted();
  }

  Element createApplication(Pid pid) override {
    std::lock_guard lock(mutex_);
    return applicationElement(tree_.applicationOf(pid), pid);
  }
  Element createSystemWide() override {
    return Element(std::make_shared<Handle>(Handle::Kind::systemWide, Ref{}, 0));
  }
  AXError setMessagingTimeout(const Element&, double seconds) override {
    std::lock_guard lock(mutex_);
    tree_.setTimeout(static_cast<int>(std::lround(std::clamp(seconds, 0.001, 3600.0) * 1000)));
    return AXError::success;
  }

  Copied copyAttributeValue(const Element& element, std::string_view attribute) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h) return {AXError::invalidUIElement, std::nullopt};
    if (h->kind != Handle::Kind::node) return readOther(*h, attribute);
    if (!tree_.connected()) return {AXError::cannotComplete, std::nullopt};
    const unsigned need = needsOf(attribute) | ROLE;
    const Facts* facts = tree_.readAhead(h->ref, need);
    Facts own(h->ref);
    if (!facts) facts = tree_.readingAhead() ? tree_.readAndKeep(h->ref, need) : tree_.load(own, need);
    if (facts->gone) return {AXError::invalidUIElement, std::nullopt};
    return readFact(tree_, *facts, attribute);
  }

  // A snapshot reads ten attributes of every object of a window, its
  // children right after the object. Inside a read-ahead run the first such
  // read of a subtree reads the whole subtree ahead; the run's later reads
  // are answered from that.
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
    if (!tree_.connected()) return std::nullopt;
    unsigned need = ROLE;
    for (const std::string& a : attributes) need |= needsOf(a);
    const Facts* facts = tree_.readAhead(h->ref, need);
    Facts own(h->ref);
    // A search for a part of the tree asks only roles and children; a walk
    // asks everything.
    if (!facts && (need & CHILDREN) && tree_.readingAhead())
      facts = (need & ~AX_ROLE) == 0 ? tree_.readStructure(h->ref) : tree_.readSubtree(h->ref);
    // Inside a run, what else is read of an object is kept for the run.
    if (!facts && tree_.readingAhead()) facts = tree_.readAndKeep(h->ref, need);
    if (!facts) {
      tree_.load({&own}, need);
      facts = &own;
    }
    if (facts->gone) return std::nullopt;
    for (const std::string& a : attributes) values.push_back(valueOrError(readFact(tree_, *facts, a)));
    return values;
  }

  std::optional<bool> isOutOfView(const Element& element, const Rect& visible) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || h->kind != Handle::Kind::node) return std::nullopt;
    return tree_.outOfView(h->ref, visible);
  }

  // The objects' facts read together: one round trip or two for all.
  std::vector<std::optional<Value::List>> copyAttributeValuesOfEach(
      const std::vector<Element>& elements, const std::vector<std::string>& attributes) override {
    std::lock_guard lock(mutex_);
    std::vector<std::optional<Value::List>> values(elements.size());
    unsigned need = ROLE;
    for (const std::string& a : attributes) need |= needsOf(a);
    std::vector<std::unique_ptr<Facts>> owned(elements.size());
    std::vector<Facts*> nodes;
    for (size_t i = 0; i < elements.size(); ++i) {
      const Handle* h = handleOf(elements[i]);
      if (!h) continue;
      if (h->kind != Handle::Kind::node) {
        Value::List other;
        for (const std::string& a : attributes) other.push_back(valueOrError(readOther(*h, a)));
        values[i] = std::move(other);
        continue;
      }
      owned[i] = std::make_unique<Facts>(h->ref);
      nodes.push_back(owned[i].get());
    }
    if (nodes.empty() || !tree_.connected()) return values;
    tree_.load(nodes, need);
    for (size_t i = 0; i < elements.size(); ++i) {
      if (!owned[i] || owned[i]->gone) continue;
      Value::List read;
      for (const std::string& a : attributes) read.push_back(valueOrError(readFact(tree_, *owned[i], a)));
      values[i] = std::move(read);
    }
    return values;
  }

  std::optional<std::vector<std::string>> copyActionNames(const Element& element) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(element);
    if (!h || h->ref.null() || !tree_.connected()) return std::nullopt;
    return actionsOf(tree_, h->ref);
  }

  AXError performAction(const Element& element, std::string_view axAction) override {
    // Windows are raised by the window manager.
    if (axAction == "AXRaise") return raise(element);
    std::lock_guard lock(mutex_);
    tree_.forget();
    const Handle* h = handleOf(element);
    if (!h || h->ref.null()) return AXError::invalidUIElement;
    if (!tree_.connected()) return AXError::cannotComplete;
    return perform(tree_, h->ref, axAction);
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
    tree_.forget();
    const Handle* h = handleOf(element);
    if (!h || h->ref.null()) return AXError::invalidUIElement;
    if (!tree_.connected()) return AXError::cannotComplete;
    return write(tree_, h->ref, attribute, value);
  }

  // The topmost window under the point, then down through its children; on
  // an application element, that application's window under the point.
  std::optional<Element> copyElementAtPosition(const Element& within, double x, double y) override {
    const Handle* scope = handleOf(within);
    std::optional<int> pid;
    for (const TopLevel& t : display_.windows())
      if (t.onScreen && t.pid && vanu::platform::contains(t.frame, Point{x, y}) &&
          (!scope || scope->kind != Handle::Kind::application || *t.pid == scope->pid)) {
        pid = *t.pid;
        break;
      }
    if (!pid) return std::nullopt;
    std::lock_guard lock(mutex_);
    const Ref app = tree_.applicationOf(*pid);
    if (app.null()) return std::nullopt;
    Facts root(app);
    tree_.load({&root}, CHILDREN);
    std::vector<std::unique_ptr<Facts>> owned;
    const auto windows = tree_.factsOf(root.children, EXTENTS, owned);
    for (const Facts* window : windows)
      if (window->extents && vanu::platform::contains(*window->extents, Point{x, y}))
        return wrap(deepest(tree_, window->ref, x, y));
    // A window that gives no place of its own (Java's reports -1) may still
    // hold what is under the point: its objects give theirs.
    for (const Facts* window : windows)
      if (!window->gone && !window->extents)
        if (const Ref found = deepest(tree_, window->ref, x, y); found != window->ref) return wrap(found);
    return std::nullopt;
  }

  std::optional<Pid> getPid(const Element& element) override {
    const Handle* h = handleOf(element);
    if (!h) return std::nullopt;
    if (h->kind == Handle::Kind::application) return h->pid;
    if (h->ref.null()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return tree_.processOf(h->ref.bus);
  }

  // A window element's number: the window of the same process whose frame
  // matches the element's extents. Some bridges give no position for their
  // windows (Java reports -1) or one relative to the window itself (GTK 4,
  // and every application on Wayland, report 0,0): then the process's
  // window of the same title, when one alone has it, else the one of the
  // same size.
  std::optional<WindowNumber> getWindow(const Element& element) override {
    const auto pid = getPid(element);
    if (!pid) return std::nullopt;
    Facts facts(Ref{});
    bool relative = false;
    {
      std::lock_guard lock(mutex_);
      const Handle* h = handleOf(element);
      if (!h || h->ref.null() || !tree_.connected()) return std::nullopt;
      facts = Facts(h->ref);
      tree_.load({&facts}, ROLE | NAMES | EXTENTS);
      if (facts.gone) return std::nullopt;
      relative = tree_.toolkitOf(h->ref.bus).windowRelative;
    }
    std::vector<TopLevel> own;
    for (TopLevel& t : display_.windows())
      if (t.pid == *pid && (t.kind == WindowKind::normal || t.kind == WindowKind::dialog))
        own.push_back(std::move(t));
    relative = relative || std::any_of(own.begin(), own.end(), [](const TopLevel& t) { return t.relativeExtents; });
    std::optional<WindowNumber> matched;
    if (!relative && facts.extents) {
      matched = placedWindow(*facts.extents, own);
      // A toolkit scaled for a HiDPI screen measures in its own units.
      if (!matched) {
        std::lock_guard lock(mutex_);
        const double was =
            tree_.toolkitOf(facts.ref.bus).scalesWindowsOnly ? 1.0 : tree_.scaleOf(facts.ref.bus);
        const Rect raw = Rect::make(facts.extents->origin.x / was, facts.extents->origin.y / was,
                                    facts.extents->size.width / was, facts.extents->size.height / was);
        if (const auto scaled = scaledWindow(raw, own)) {
          matched = scaled->first;
          tree_.setScale(facts.ref, scaled->second);
        }
      }
    } else if (!(matched = titledWindow(facts, own)) && relative && facts.extents)
      matched = sizedWindow(facts, own);
    if (matched) {
      std::lock_guard lock(mutex_);
      for (const TopLevel& t : own)
        if (t.id == *matched) {
          tree_.frameWindow(facts.ref, t.frame);
          if (!relative) continue;
          tree_.placeWindow(facts.ref.bus, t.content.origin);
          tree_.setScale(facts.ref, t.clientScale);
        }
    }
    return matched;
  }

  // The window of `own` whose frame is nearest the object's extents.
  static std::optional<WindowNumber> placedWindow(const Rect& e, const std::vector<TopLevel>& own) {
    std::optional<WindowNumber> best;
    double bestDistance = 1e9;
    for (const TopLevel& t : own) {
      // Decorations may or may not be part of the toolkit's extents.
      const double distance = std::abs(t.frame.origin.x - e.origin.x) + std::abs(t.frame.origin.y - e.origin.y) +
                              std::abs(t.frame.size.width - e.size.width) +
                              std::abs(t.frame.size.height - e.size.height);
      if (distance < bestDistance && distance <= 80) {
        bestDistance = distance;
        best = t.id;
      }
    }
    return best;
  }

  // The window of `own` that the object's extents, as the application
  // measures them, match at a scale (1.25 to 4, to a twentieth), with that
  // scale: the window system's width over the application's, the same for
  // the height and the position.
  static std::optional<std::pair<WindowNumber, double>> scaledWindow(const Rect& raw,
                                                                     const std::vector<TopLevel>& own) {
    if (raw.size.width <= 0 || raw.size.height <= 0) return std::nullopt;
    for (const TopLevel& t : own)
      for (const Rect& drawn : {t.content, t.frame}) {
        const double scale = std::round(drawn.size.width / raw.size.width * 20) / 20;
        if (scale < 1.25 || scale > 4) continue;
        const Rect scaled = Rect::make(raw.origin.x * scale, raw.origin.y * scale, raw.size.width * scale,
                                       raw.size.height * scale);
        if (placedWindow(scaled, {t})) return std::pair{t.id, scale};
      }
    return std::nullopt;
  }

  // The window of `own` whose own surface is nearest the object's size.
  static std::optional<WindowNumber> sizedWindow(const Facts& facts, const std::vector<TopLevel>& own) {
    std::optional<WindowNumber> best;
    double bestDistance = 1e9;
    for (const TopLevel& t : own) {
      const double distance = std::abs(t.content.size.width - facts.extents->size.width) +
                              std::abs(t.content.size.height - facts.extents->size.height);
      if (distance < bestDistance && distance <= 80) {
        bestDistance = distance;
        best = t.id;
      }
    }
    return best;
  }

  // The window of `own` with the object's name as its title, when one alone
  // has it.
  static std::optional<WindowNumber> titledWindow(const Facts& facts, const std::vector<TopLevel>& own) {
    std::optional<WindowNumber> titled;
    int sameTitle = 0;
    for (const TopLevel& t : own)
      if (!facts.name.empty() && t.name == facts.name) {
        ++sameTitle;
        titled = t.id;
      }
    if (sameTitle == 1) return titled;
    return std::nullopt;
  }

  std::optional<Found> copyWebAreas(const Element& window) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(window);
    if (!h || h->kind != Handle::Kind::node || !tree_.connected()) return std::nullopt;
    auto documents = tree_.webDocumentsBelow(h->ref);
    if (!documents) return std::nullopt;
    Found found;
    for (auto& [ref, path] : *documents) found.emplace_back(wrap(ref), std::move(path));
    return found;
  }

  std::optional<std::vector<Element>> copyModalDialogs(const Element& root) override {
    std::lock_guard lock(mutex_);
    const Handle* h = handleOf(root);
    if (!h || h->kind != Handle::Kind::node || !tree_.connected()) return std::nullopt;
    auto dialogs = tree_.modalDialogsBelow(h->ref);
    if (!dialogs) return std::nullopt;
    std::vector<Element> found;
    for (Ref& ref : *dialogs) found.push_back(wrap(std::move(ref)));
    return found;
  }

  // No remote tokens here; the window lookup falls back to the frame match.
  std::optional<Element> createWithRemoteToken(const RemoteToken&) override { return std::nullopt; }

  void beginReadAhead(const RoleFilter& framed) override {
    std::lock_guard lock(mutex_);
    tree_.beginReadAhead(framed);
  }
  void endReadAhead() override {
    std::lock_guard lock(mutex_);
    tree_.endReadAhead();
  }

 private:
  // Brings a window, or an application's front window, forward through
  // the window manager.
  AXError raise(const Element& element) {
    const Handle* h = handleOf(element);
    if (!h) return AXError::invalidUIElement;
    if (h->kind == Handle::Kind::application) {
      for (const TopLevel& t : display_.windows())
        if (t.pid == h->pid && (t.kind == WindowKind::normal || t.kind == WindowKind::dialog)) {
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

  // Attributes of the system-wide element and of applications.
  Copied readOther(const Handle& h, std::string_view attribute) {
    if (h.kind == Handle::Kind::systemWide) {
      if (attribute != "AXFocusedApplication") return {AXError::attributeUnsupported, std::nullopt};
      const auto active = display_.activeWindow();
      if (!active) return {AXError::noValue, std::nullopt};
      for (const TopLevel& t : display_.windows())
        if (t.id == *active && t.pid) {
          const Ref app = tree_.applicationOf(*t.pid);
          if (app.null()) return {AXError::noValue, std::nullopt};
          return {AXError::success, Value(applicationElement(app, *t.pid))};
        }
      return {AXError::noValue, std::nullopt};
    }
    if (h.ref.null() || !tree_.connected()) return {AXError::invalidUIElement, std::nullopt};
    if (attribute == "AXRole") return {AXError::success, Value("AXApplication")};
    if (attribute == "AXFrontmost") {
      const auto active = display_.activeWindow();
      bool front = false;
      if (active)
        for (const TopLevel& t : display_.windows())
          if (t.id == *active) front = t.pid == h.pid;
      return {AXError::success, Value(front)};
    }
    if (attribute == "AXFocusedUIElement") return focusedIn(tree_, h.ref);
    Facts facts(h.ref);
    tree_.load({&facts}, ROLE | NAMES | CHILDREN);
    if (facts.gone) return {AXError::invalidUIElement, std::nullopt};
    if (attribute == "AXTitle") return {AXError::success, Value(facts.name)};
    if (attribute == "AXWindows" || attribute == "AXChildren") return {AXError::success, Value(elementsOf(facts.children))};
    return {AXError::attributeUnsupported, std::nullopt};
  }

  // Between requests, what applications announce is taken now and then,
  // so that it does not pile up on the bus (which would drop some).
  void takeAnnouncements(const std::stop_token& stop) {
    constexpr auto EVERY = std::chrono::seconds(1);
    std::mutex sleeping;
    std::condition_variable_any woken;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(sleeping);
        if (woken.wait_for(lock, stop, EVERY, [] { return false; })) break;
      }
      if (stop.stop_requested()) break;
      std::lock_guard lock(mutex_);
      tree_.takeAnnouncements();
    }
  }

  TopLevels& display_;
  // One connection, the pid table and the facts read ahead: one call at a time.
  std::mutex mutex_;
  Tree tree_;
  std::jthread listener_;
};

}  // namespace

std::unique_ptr<Accessibility> open(TopLevels& display) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("AT_SPI_BUS_ADDRESS")) return nullptr;
  return std::make_unique<AtspiService>(display);
}

}  // namespace vanu::platform::atspi

