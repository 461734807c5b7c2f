// Accessibility on the simulated desktop: elements are the scenario's nodes,
// attributes their values, actions their effects.
#include <algorithm>

#include "platform/sim/services.h"

namespace vanu::platform::sim {

namespace {

// Overrides that read or change the model take the world's mutex first and hold it until they
// return; read() does no locking of its own and relies on that. Elements are handles, not pointers
// to nodes, so a call looks its node up afresh and can report one that is gone. Consent is checked
// method by method: reading, acting, setting and hit testing need it, while getPid, getWindow,
// isOutOfView and createWithRemoteToken answer without it.
class SimAccessibility final : public Accessibility {
 public:
  explicit SimAccessibility(World& world) : world_(world) {}

  bool isProcessTrusted() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("AXIsProcessTrusted"); });
    return world_.model.consents.accessibility;
  }
  // The grant is written to the model and not just returned, so a later isProcessTrusted and the
  // consent checks in the other methods see it too. With accessibilityOnPrompt false, the prompt
  // leaves the consent as it was.
  bool isProcessTrustedWithPrompt() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("AXIsProcessTrustedWithOptions prompt"); });
    Consents& consents = world_.model.consents;
    // The simulated person answers the prompt at once.
    if (!consents.accessibility && consents.accessibilityOnPrompt) consents.accessibility = true;
    return consents.accessibility;
  }
  Element createApplication(Pid pid) override { return applicationElement(pid); }
  Element createSystemWide() override {
    return Element(std::make_shared<SimHandle>(SimHandle::Kind::systemWide, -1, 0));
  }
  // The timeout is logged and not stored, and the answer is success whatever the element is.
  AXError setMessagingTimeout(const Element& e, double seconds) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "setMessagingTimeout " + world_.describe(e) + " " + std::to_string(seconds); });
    return AXError::success;
  }
  Copied copyAttributeValue(const Element& e, std::string_view name) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "copyAttributeValue " + world_.describe(e) + " " + std::string(name); });
    Copied result;
    result.value = read(e, std::string(name), result.error);
    // read() starts from noValue and does not clear it when the system-wide element yields a
    // value, so success has to be set here. Without a value, the code that read() chose stands.
    if (result.value) result.error = AXError::success;
    return result;
  }
  std::optional<bool> isOutOfView(const Element& e, const Rect& visible) override {
    (void)visible;
    std::lock_guard lock(world_.mutex);
    const Node* n = world_.liveNode(e);
    // None has two sources that the caller cannot tell apart: the element is gone, or its node
    // does not say.
    return n ? n->outOfView : std::nullopt;
  }
  // None means that the whole call failed, for want of consent or of a live node. A single
  // attribute that cannot be read does not fail the call.
  std::optional<Value::List> copyMultipleAttributeValues(const Element& e,
                                                         const std::vector<std::string>& names) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "copyMultipleAttributeValues " + world_.describe(e); });
    if (!world_.model.consents.accessibility) return std::nullopt;
    const Node* n = world_.liveNode(e);
    if (!n) return std::nullopt;
    Value::List values;
    values.reserve(names.size());
    for (const std::string& name : names) {
      AXError error = AXError::success;
      auto v = world_.readNode(*n, name, error);
      // A failed read puts its error code in the list instead of leaving a gap, so values[i]
      // belongs to names[i]. Asked for three names of which the second fails, the caller gets
      // value, error, value.
      values.push_back(v ? std::move(*v) : Value(AXErrorValue{error}));
    }
    return values;
  }
  std::optional<std::vector<std::string>> copyActionNames(const Element& e) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "copyActionNames " + world_.describe(e); });
    if (!world_.model.consents.accessibility) return std::nullopt;
    const Node* n = world_.liveNode(e);
    if (!n) return std::nullopt;
    return n->actions;
  }
  // The order of the checks decides the outcome: raising a window, then whether the action is
  // listed, then a scripted result, and only then the step and the effects.
  AXError performAction(const Element& e, std::string_view actionView) override {
    std::lock_guard lock(world_.mutex);
    const std::string action(actionView);
    world_.log([&] { return "performAction " + world_.describe(e) + " " + action; });
    if (!world_.model.consents.accessibility) return AXError::apiDisabled;
    Node* n = world_.liveNode(e);
    if (!n) return AXError::invalidUIElement;
    // A node without a parent is the root of a window's tree. Such a node can be raised even when
    // its action list does not name AXRaise.
    const bool isWindow = n->parent < 0;
    if (isWindow && action == "AXRaise") {
      world_.raiseWindow(n->window);
      return AXError::success;
    }
    // Effects alone do not make an action available; it must also be in the node's action list.
    if (std::find(n->actions.begin(), n->actions.end(), action) == n->actions.end())
      return AXError::actionUnsupported;
    // A scripted result returns here, before the step and the effects, so the action reports its
    // code and changes nothing.
    if (auto it = n->actionResults.find(action); it != n->actionResults.end()) return static_cast<AXError>(it->second);
    // The step comes before the effects, so an effect of the same action finds the value already
    // moved. Nodes without a step size go straight to their effects.
    if (n->step && (action == "AXIncrement" || action == "AXDecrement")) world_.step(*n, action == "AXIncrement");
    if (auto it = n->effects.find(action); it != n->effects.end()) world_.apply(n->index, it->second);
    return AXError::success;
  }
  // Application elements take any attribute name and store it, while nodes accept just the names
  // they list as settable. The system-wide element cannot be written.
  AXError setAttributeValue(const Element& e, std::string_view nameView, const Value& value) override {
    std::lock_guard lock(world_.mutex);
    const std::string name(nameView);
    world_.log([&] { return "setAttributeValue " + world_.describe(e) + " " + name + " " + world_.notationOf(value).dump(); });
    Model& model = world_.model;
    if (!model.consents.accessibility) return AXError::apiDisabled;
    const SimHandle* h = simHandle(e);
    if (!h || h->kind == SimHandle::Kind::systemWide) return AXError::illegalArgument;
    if (h->kind == SimHandle::Kind::application) {
      Application* app = model.application(h->pid);
      if (!app) return AXError::invalidUIElement;
      if (name == "AXFrontmost") {
        // Writing true asks for activation, which may be delayed or refused by the application's
        // settings. Writing false succeeds and changes nothing, and neither is stored among the
        // attributes.
        if (value == Value(true)) world_.requestActivation(*app);
        return AXError::success;
      }
      app->attributes[name] = value;
      return AXError::success;
    }
    Node* n = world_.liveNode(e);
    if (!n) return AXError::invalidUIElement;
    const bool isWindow = n->parent < 0;
    // AXMain is writable on a window root without being listed as settable.
    if (!(n->settable.contains(name) || (isWindow && name == "AXMain"))) return AXError::attributeUnsupported;
    // This comes after the settable check, so a node that ignores its value still answers
    // attributeUnsupported when AXValue is not listed.
    if (name == "AXValue" && n->ignoresValue) return AXError::success;
    n->values.set(name, value);
    // Focus is also kept on the application, as the node's id, so both records are updated
    // together. Writing false leaves the application's record alone.
    if (name == "AXFocused" && value == Value(true))
      if (Application* app = model.application(model.windows[n->window].pid)) app->focused = n->id;
    return AXError::success;
  }
  // On an application element the search keeps to that application's
  // windows; otherwise the topmost window under the point answers.
  std::optional<Element> copyElementAtPosition(const Element& within, double x, double y) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "copyElementAtPosition " + World::formatNumber(x) + " " + World::formatNumber(y); });
    if (!world_.model.consents.accessibility) return std::nullopt;
    const SimHandle* scope = simHandle(within);
    std::optional<Pid> only;
    if (scope && scope->kind == SimHandle::Kind::application) only = scope->pid;
    const Point p{x, y};
    const Window* w = world_.windowAt(p, only);
    // The window found decides the answer: if it has no element tree, the result is none and the
    // search does not go on to windows behind it.
    if (!w || w->root < 0) return std::nullopt;
    return world_.nodeElement(world_.deepestAt(w->root, p));
  }
  std::optional<Pid> getPid(const Element& e) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "getPid " + world_.describe(e); });
    const SimHandle* h = simHandle(e);
    if (!h || h->kind == SimHandle::Kind::systemWide) return std::nullopt;
    if (h->kind == SimHandle::Kind::application) return h->pid;
    const Model& model = world_.model;
    // The index is checked for range only, without liveNode, so the pid is still given for a node
    // whose window has closed.
    if (h->node < 0 || h->node >= static_cast<int>(model.nodes.size())) return std::nullopt;
    return model.windows[model.nodes[h->node].window].pid;
  }
  std::optional<WindowNumber> getWindow(const Element& e) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "getWindow " + world_.describe(e); });
    const Node* n = world_.liveNode(e);
    // Only a window root has a number to give; a control inside the window gets none. An unset
    // reportsWindowNumber counts as true.
    if (!n || n->parent >= 0 || !n->reportsWindowNumber.value_or(true)) return std::nullopt;
    return world_.model.windows[n->window].number;
  }
  std::optional<Element> createWithRemoteToken(const RemoteToken& token) override {
    std::lock_guard lock(world_.mutex);
    const auto named = remoteElementOf(token);
    world_.log([&] {
      return "createWithRemoteToken " + (named ? std::to_string(named->pid) + " " + std::to_string(named->elementId)
                                               : std::string("unmarked"));
    });
    if (!named) return std::nullopt;
    for (const Window& w : world_.model.windows)
      if (w.pid == named->pid && w.remoteId == named->elementId && w.root >= 0) return world_.nodeElement(w.root);
    return std::nullopt;
  }

 private:
  // The caller must hold the world's mutex. On none, `error` says why; on a value it may still
  // hold noValue, which copyAttributeValue replaces.
  std::optional<Value> read(const Element& e, const std::string& name, AXError& error) {
    error = AXError::noValue;
    if (!world_.model.consents.accessibility) {
      error = AXError::apiDisabled;
      return std::nullopt;
    }
    const SimHandle* h = simHandle(e);
    if (!h) {
      error = AXError::illegalArgument;
      return std::nullopt;
    }
    if (h->kind == SimHandle::Kind::systemWide) {
      // Activation is settled before frontmost is read, so the answer reflects what settling
      // leaves. Other names on the system-wide element end as noValue.
      world_.settleActivation();
      if (name == "AXFocusedApplication" && world_.model.frontmost)
        return Value(applicationElement(*world_.model.frontmost));
      return std::nullopt;
    }
    if (h->kind == SimHandle::Kind::application) return world_.readApplication(h->pid, name, error);
    const Node* n = world_.liveNode(e);
    if (!n) {
      error = AXError::invalidUIElement;
      return std::nullopt;
    }
    return world_.readNode(*n, name, error);
  }

  World& world_;
};

}  // namespace

// The service keeps a reference to the world, so the world must outlive it.
std::unique_ptr<Accessibility> newAccessibility(World& world) { return std::make_unique<SimAccessibility>(world); }

}  // namespace vanu::platform::sim
