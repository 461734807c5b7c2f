/*
 * Keeps a scenario's windows and nodes as a live model and changes it as effects, clicks, keys and
 * scripted presses arrive. Every effect list goes through apply, which acts at once or parks the
 * effect in a queue sorted by due time. No timer empties that queue: taking the world's lock does,
 * so passing time shows in the model only then. A person's press enters at injectPersonInput,
 * changes the model first and is then offered to the taps, which hand their callbacks to a run
 * loop instead of calling them under the lock.
 */
#include "platform/sim/world.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <unicode/unistr.h>

#include "platform/sim/text_editing.h"

namespace vanu::platform::sim {

namespace {

// Any other event type is dropped by deliverToTaps before a tap's own mask is looked at.
bool isPress(EventType t) {
  return t == EventType::keyDown || t == EventType::leftMouseDown || t == EventType::rightMouseDown ||
         t == EventType::otherMouseDown;
}

// A scenario-notation copy of a value, so that values the helper sets are
// stored like those the scenario gave.
nlohmann::json fromValue(const Value& v, const std::function<std::string(const Element&)>& idOf) {
  using nlohmann::json;
  return std::visit(
      [&](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        // Text, booleans and integers go in bare and lists as plain arrays. The other types are
        // wrapped in an object with one key that names the type, so a point at 3, 4 becomes
        // {"point": [3, 4]}.
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>)
          return x;
        else if constexpr (std::is_same_v<T, double>)
          return json{{"double", x}};
        else if constexpr (std::is_same_v<T, AttributedString>)
          return json{{"attributed", x.text}};
        else if constexpr (std::is_same_v<T, Element>)
          return json{{"element", idOf(x)}};
        else if constexpr (std::is_same_v<T, Value::List>) {
          json list = json::array();
          for (const Value& item : x) list.push_back(fromValue(item, idOf));
          return list;
        } else if constexpr (std::is_same_v<T, Point>)
          return json{{"point", {x.x, x.y}}};
        else if constexpr (std::is_same_v<T, Size>)
          return json{{"size", {x.width, x.height}}};
        else if constexpr (std::is_same_v<T, Range>)
          return json{{"range", {x.location, x.length}}};
        else if constexpr (std::is_same_v<T, Url>)
          return json{{"url", x.absoluteString}};
        else if constexpr (std::is_same_v<T, Value::Dictionary>) {
          json d = json::object();
          for (const auto& [key, item] : x) d[key] = fromValue(item, idOf);
          // The wrapper keeps a dictionary that has a key such as "point" from reading as a
          // wrapped point.
          return json{{"dict", d}};
        } else
          return json{{"axError", static_cast<int>(x.code)}};
      },
      v.variant());
}

}  // namespace

// Null for a handle of another type as well as for none, so callers must test the result.
const SimHandle* simHandle(const Element& e) { return dynamic_cast<const SimHandle*>(e.handle()); }

// The -1 says that no node is meant. Two elements made separately for one pid still match, because
// sameAs compares kind, node and pid, not addresses.
Element applicationElement(Pid pid) {
  return Element(std::make_shared<SimHandle>(SimHandle::Kind::application, -1, pid));
}

// Each node's index must equal its position in model.nodes: handles_ is filled in that order and
// later looked up by index.
World::World(Model m, Clock& c) : model(std::move(m)), clock(c) {
  // One handle per node, shared by every element value that names it.
  for (const Node& n : model.nodes)
    handles_.push_back(Element(std::make_shared<SimHandle>(SimHandle::Kind::node, n.index, 0)));
  // This needs every handle in place, since an attribute may name a node further down the list.
  // From here on `values` is the only copy of the attributes.
  for (Node& n : model.nodes) {
    for (const auto& [name, value] : n.attributes) n.values.set(name, valueOf(value));
    n.attributes.clear();
  }
  // The timeline belongs to no node, hence -1; entries that name no target are skipped.
  apply(-1, model.timeline);
}

// Uses the stream's default of six significant digits, without trailing zeros: 2.0 gives "2" and
// 0.1234567 gives "0.123457".
std::string World::formatNumber(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

Element World::elementFor(const std::string& id) const {
  const Node* n = model.nodeById(id);
  return n ? nodeElement(n->index) : Element();
}

std::string World::describe(const Element& e) const {
  const SimHandle* h = simHandle(e);
  if (!h) return "none";
  switch (h->kind) {
    case SimHandle::Kind::application:
      return "app:" + std::to_string(h->pid);
    case SimHandle::Kind::systemWide:
      return "system";
    case SimHandle::Kind::node:
      // Keeps an index that this model does not have from reading past the end of the node list.
      if (h->node < 0 || h->node >= static_cast<int>(model.nodes.size())) return "foreign";
      return model.nodes[h->node].id;
  }
  return "none";
}

Value World::valueOf(const nlohmann::json& v) const {
  return toValue(v, [this](const std::string& id) { return elementFor(id); });
}

nlohmann::json World::notationOf(const Value& v) const {
  return fromValue(v, [this](const Element& x) { return describe(x); });
}

// Walks from the node up to its root. Hiding a parent therefore hides its subtree without touching
// the children's own flags, and showing it again brings back just those not hidden themselves.
bool World::visible(const Node& n) const {
  for (const Node* p = &n; p; p = p->parent >= 0 ? &model.nodes[p->parent] : nullptr)
    if (p->hidden) return false;
  return true;
}

// Null covers handles that are not nodes, indexes out of range and hidden nodes alike, so a caller
// needs a single test.
const Node* World::liveNode(const Element& e) const {
  const SimHandle* h = simHandle(e);
  if (!h || h->kind != SimHandle::Kind::node) return nullptr;
  if (h->node < 0 || h->node >= static_cast<int>(model.nodes.size())) return nullptr;
  const Node& n = model.nodes[h->node];
  return visible(n) ? &n : nullptr;
}

std::optional<Value> World::readNode(const Node& n, const std::string& name, AXError& error) const {
  // Set before any lookup, so it reads noValue even when a value is returned. The optional tells
  // success, not `error`.
  error = AXError::noValue;
  // A failure set for the attribute wins over a stored or computed value.
  if (!n.failingAttributes.empty())
    if (auto it = n.failingAttributes.find(name); it != n.failingAttributes.end()) {
      error = static_cast<AXError>(it->second);
      return std::nullopt;
    }
  // Computed from the tree unless a value was stored under this name. Hidden children are left
  // out.
  if (name == std::string_view("AXChildren") && !n.values.contains(name)) {
    Value::List children;
    children.reserve(n.children.size());
    for (int c : n.children)
      if (!model.nodes[c].hidden) children.push_back(Value(nodeElement(c)));
    return Value(std::move(children));
  }
  // A window's root has no parent node, so its parent is the application that owns the window.
  if (name == std::string_view("AXParent") && !n.values.contains(name)) {
    if (n.parent >= 0) return Value(nodeElement(n.parent));
    return Value(applicationElement(model.windows[n.window].pid));
  }
  if (const Value* v = n.values.find(name)) return *v;
  return std::nullopt;
}

// `error` is written only for an unknown pid; on any other empty result it keeps what the caller
// put there.
std::optional<Value> World::readApplication(Pid pid, const std::string& name, AXError& error) {
  Application* app = model.application(pid);
  if (!app) {
    error = AXError::invalidUIElement;
    return std::nullopt;
  }
  // Attributes given for the application come first and replace the computed ones below.
  if (auto it = app->attributes.find(name); it != app->attributes.end()) return it->second;
  if (name == "AXRole") return Value("AXApplication");
  if (name == "AXTitle" && app->name) return Value(*app->name);
  // Both names give the same list, in the order of model.windows, front to back. A closed window
  // drops out because closing hides its root.
  if (name == "AXWindows" || name == "AXChildren") {
    Value::List windows;
    for (const Window& w : model.windows)
      if (w.pid == pid && w.root >= 0 && w.listedInApplication && visible(model.nodes[w.root]))
        windows.push_back(Value(nodeElement(w.root)));
    return Value(std::move(windows));
  }
  if (name == "AXFocusedUIElement" && !app->focused.empty()) {
    const Node* f = model.nodeById(app->focused);
    if (f && visible(*f)) return Value(nodeElement(f->index));
  }
  if (name == "AXFrontmost") {
    // Taking the lock settles delayed effects but not a pending activation, so one that is due
    // must be settled here before the comparison.
    settleActivation();
    return Value(model.frontmost == pid);
  }
  return std::nullopt;
}

// Windows are kept front to back, so the first hit is the topmost. A window with no alpha counts
// as opaque, and one at 0 lets the point through. With `only` set, other applications' windows are
// ignored even where they cover the point.
const Window* World::windowAt(Point p, std::optional<Pid> only) const {
  for (const Window& w : model.windows) {
    if (w.closed || !w.onScreen || (w.alpha && *w.alpha <= 0)) continue;
    if (only && w.pid != *only) continue;
    if (contains(Rect::make(w.x, w.y, w.width, w.height), p)) return &w;
  }
  return nullptr;
}

// The starting node itself is not tested, so a point that hits no child returns `index`. The first
// child that contains the point is final: siblings beneath it are not tried.
int World::deepestAt(int index, const Point& p) const {
  const Node& n = model.nodes[index];
  for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
    const Node& c = model.nodes[*it];
    if (c.hidden) continue;
    AXError error;
    const auto position = readNode(c, "AXPosition", error);
    const auto size = readNode(c, "AXSize", error);
    // A child without a usable position and size is passed over with its whole subtree.
    if (!position || !size || !position->is<Point>() || !size->is<Size>()) continue;
    if (contains(Rect{*position->get<Point>(), *size->get<Size>()}, p)) return deepestAt(c.index, p);
  }
  return index;
}

void WorldLock::lock() {
  // The mutex comes first because settling changes the model. It is not recursive, so code marked
  // "lock held" must not lock again.
  mutex_.lock();
  world_.settleDelayed();
}

void World::settleDelayed() {
  // The queue is sorted, so the loop can stop at the first effect that is still in the future.
  while (!delayed_.empty() && delayed_.front().due <= clock.now()) {
    Delayed next = std::move(delayed_.front());
    delayed_.erase(delayed_.begin());
    apply(next.self, {next.effect});
  }
}

// `self` is the node whose effects these are, and stands in for an effect that names no target.
void World::apply(int self, const std::vector<Effect>& effects) {
  for (const Effect& effect : effects) {
    if (effect.afterMs > 0) {
      // Each delay counts from this call, not from the effect before it: delays of 100 and 300 ms
      // fall due 100 and 300 ms from now.
      Delayed later{clock.now() + std::chrono::duration_cast<Clock::Duration>(
                                      std::chrono::duration<double, std::milli>(effect.afterMs)),
                    self, effect};
      // Zeroed so that settleDelayed's call to apply carries the effect out instead of queueing it
      // again.
      later.effect.afterMs = 0;
      // upper_bound places the effect after those due at the same moment, so ties run in the order
      // they were queued.
      const auto at = std::upper_bound(delayed_.begin(), delayed_.end(), later.due,
                                       [](Clock::TimePoint due, const Delayed& d) { return due < d.due; });
      delayed_.insert(at, std::move(later));
      continue;
    }
    if (effect.target.empty() && self < 0) continue;
    // The id is looked up when the effect runs, not when it is queued; an unknown id is skipped.
    const Node* target = effect.target.empty() ? &model.nodes[self] : model.nodeById(effect.target);
    if (!target) continue;
    Node& n = model.nodes[target->index];
    switch (effect.kind) {
      case Effect::Kind::set:
        n.values.set(effect.attribute, valueOf(effect.value));
        break;
      case Effect::Kind::toggle: {
        AXError error;
        auto v = readNode(n, effect.attribute, error);
        // A value that is missing, unreadable or not a number counts as off. A missing value thus
        // becomes 1, while 1 and 5 both become 0.
        const bool on = v && v->integer().value_or(0) != 0;
        n.values.set(effect.attribute, Value(on ? 0 : 1));
        break;
      }
      case Effect::Kind::focus:
        // Focus is kept per application, by node id; this does not bring the application to the
        // front.
        if (Application* app = model.application(model.windows[n.window].pid)) app->focused = n.id;
        break;
      case Effect::Kind::show:
        n.hidden = false;
        break;
      case Effect::Kind::hide:
        n.hidden = true;
        break;
      case Effect::Kind::close:
        n.hidden = true;
        // Hiding the root takes the window out of the application's list; `closed` also takes it
        // out of windowAt.
        if (n.parent < 0) model.windows[n.window].closed = true;
        break;
      case Effect::Kind::front:
        if (Application* app = model.application(model.windows[n.window].pid)) requestActivation(*app);
        break;
    }
  }
}

// One activation can be pending at a time, so a new request replaces one still waiting. With no
// delay it takes effect in this very call.
void World::requestActivation(Application& app) {
  if (!app.activates) return;
  pendingPid_ = app.pid;
  pendingAt_ = clock.now() + std::chrono::duration_cast<Clock::Duration>(
                                 std::chrono::duration<double, std::milli>(app.activationDelayMs));
  settleActivation();
}

// Nothing calls this when the time comes, so model.frontmost can lag until someone settles it;
// settle before reading it.
void World::settleActivation() {
  if (pendingPid_ && clock.now() >= pendingAt_) {
    model.frontmost = *pendingPid_;
    pendingPid_.reset();
  }
}

// Raising puts the window in front of every window of its layer or a
// lower one; floating windows of higher layers stay over it.
void World::raiseWindow(int windowIndex) {
  // With layers 3, 0, 0, raising window 2 stops at target 1, just behind the window of layer 3.
  const int layer = model.windows[windowIndex].layer;
  int target = 0;
  while (target < windowIndex && model.windows[target].layer > layer) ++target;
  if (target == windowIndex) return;
  Window w = model.windows[windowIndex];
  // The erase and insert shift the windows between, so Window pointers and indexes taken earlier
  // may now mean another window.
  model.windows.erase(model.windows.begin() + windowIndex);
  model.windows.insert(model.windows.begin() + target, w);
  // Nodes refer to windows by index and must follow the move. When window 2 goes to 1, its nodes
  // get 1, those of window 1 get 2, and those of window 0 stay.
  for (Node& n : model.nodes) {
    if (n.window == windowIndex)
      n.window = target;
    else if (n.window >= target && n.window < windowIndex)
      ++n.window;
  }
}

void World::clickAt(Point p) {
  const Window* w = windowAt(p);
  if (!w || w->root < 0) return;
  Node& hit = model.nodes[deepestAt(w->root, p)];
  // Only the node that was hit is asked; its parents are not. Where it has "click" effects, focus
  // moves only if one of them moves it.
  if (auto it = hit.effects.find("click"); it != hit.effects.end())
    apply(hit.index, it->second);
  else if (hit.keys != "none")
    if (Application* app = model.application(w->pid)) app->focused = hit.id;
}

// A hidden node gives null, but its id stays as the focus, so the focus returns once the node is
// shown.
Node* World::focusedNode(Pid pid) {
  Application* app = model.application(pid);
  if (!app || app->focused.empty()) return nullptr;
  const Node* n = model.nodeById(app->focused);
  return n && visible(*n) ? &model.nodes[n->index] : nullptr;
}

void World::typeInto(Node& field, const Event& event) {
  // The edit is made on a copy, so a refused press leaves both text and selection as they were.
  // The limit counts code points, not bytes: "é" as one code point counts once, though UTF-8
  // stores it in two bytes.
  EditState state;
  if (const Value* v = field.values.find("AXValue")) state.text = v->text().value_or("");
  if (const Value* r = field.values.find("AXSelectedTextRange"); r && r->is<Range>()) state.selection = *r->get<Range>();
  applyKeyDown(state, event);
  // As a page's maxlength does: the press that would overflow is refused.
  if (field.maxLength && icu::UnicodeString::fromUTF8(state.text).countChar32() > *field.maxLength) return;
  field.values.set("AXValue", Value(state.text));
  if (state.selection) field.values.set("AXSelectedTextRange", Value(*state.selection));
}

// `step` must be set on the node, as it is read unchecked. The value keeps its form: text stays
// text and anything else is stored as an integer.
void World::step(Node& stepper, bool up) {
  const Value* current = stepper.values.find("AXValue");
  const bool asText = current && current->text();
  double value = 0;
  if (current) {
    if (auto text = current->text())
      value = std::atof(text->c_str());
    else
      value = current->number().value_or(0);
  }
  value += up ? *stepper.step : -*stepper.step;
  // From 9, a step of 2 gives 11, which a maximum of 10 brings back to 10. The minimum is applied
  // last and wins if the two conflict.
  if (stepper.max) value = std::min(value, *stepper.max);
  if (stepper.min) value = std::max(value, *stepper.min);
  if (asText)
    stepper.values.set("AXValue", Value(std::to_string(static_cast<long long>(value))));
  else
    stepper.values.set("AXValue", Value(static_cast<std::int64_t>(value)));
}

void World::deliverToTaps(const Event& event) {
  if (!isPress(event.type)) return;
  for (SimTap* tap : taps_) tap->deliver(event);
}

void World::startScript() {
  if (scriptStarted_ || model.personInput.empty()) return;
  scriptStarted_ = true;
  // The script is copied into the task so that the queue's thread need not read the model without
  // the lock.
  scriptQueue.async([this, script = model.personInput] {
    double elapsed = 0;
    for (const ScriptedPress& press : script) {
      // Times count from the start of the script: presses at 100 and 250 ms sleep 100 and then 150
      // ms. One that is not later than the last follows at once. The lock is not held while
      // sleeping.
      if (press.afterMs > elapsed) {
        clock.sleepFor(std::chrono::duration_cast<Clock::Duration>(
            std::chrono::duration<double, std::milli>(press.afterMs - elapsed)));
        elapsed = press.afterMs;
      }
      if (press.tapDisabled) {
        switchTapsOff();
        continue;
      }
      Event event;
      event.type = press.type;
      event.keyCode = press.keyCode;
      event.flags = press.flags;
      event.location = press.location;
      injectPersonInput(event);
    }
  });
}

void World::injectPersonInput(const Event& event) {
  std::lock_guard lock(mutex);
  if (event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
      event.type == EventType::otherMouseDown) {
    model.cursorX = event.location.x;
    model.cursorY = event.location.y;
  }
  // The click acts before the taps are told, so a callback finds its result in the model. Other
  // buttons and keys change no node here.
  if (event.type == EventType::leftMouseDown) clickAt(event.location);
  deliverToTaps(event);
}

void World::switchTapsOff() {
  std::lock_guard lock(mutex);
  for (SimTap* tap : taps_) tap->switchOff();
}

SimTap::~SimTap() {
  // Holding the lock means no delivery is under way while the tap leaves the list.
  std::lock_guard lock(world_.mutex);
  world_.removeTap(this);
}

void SimTap::attach(RunLoop& runLoop) {
  std::lock_guard lock(world_.mutex);
  runLoop_ = &runLoop;
}

// Call attach first: enabling without a run loop does not start the script, and attaching
// afterwards does not start it either.
void SimTap::enable(bool on) {
  std::lock_guard lock(world_.mutex);
  enabled_ = on;
  // The person starts once something listens.
  if (on && runLoop_) world_.startScript();
}

void SimTap::switchOff() {
  if (!runLoop_) return;
  enabled_ = false;
  // Sent directly, past the mask and the enabled flag, so the listener learns of the switch-off
  // whatever it asked for.
  runLoop_->async([callback = callback_] { callback(EventType::tapDisabledByTimeout, Event{}); });
}

void SimTap::deliver(const Event& event) {
  if (!enabled_ || !runLoop_) return;
  // The event type's number is its bit in the mask, so type 10 tests the bit worth 1024. Numbers
  // must stay below 64.
  if (!(mask_ & (std::uint64_t{1} << static_cast<std::uint32_t>(event.type)))) return;
  // The callback and event are copied, so a queued call does not touch the tap, which may be gone
  // by then.
  runLoop_->async([callback = callback_, event] { callback(event.type, event); });
}

}  // namespace vanu::platform::sim
