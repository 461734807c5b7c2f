// The simulated desktop's services over one Model, behind one lock. Larger
// than most files here because every service shares the model and its lock;
// scenario parsing lives in scenario.cpp.
#include "platform/sim/sim_desktop.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/queues.h"
#include "platform/sim/render.h"
#include "platform/sim/scenario.h"
#include "platform/sphinx/sphinx_speech.h"
#include "platform/sim/text_editing.h"

namespace vanu::platform {

namespace {

using nlohmann::json;
using sim::Effect;
using sim::Model;
using sim::Node;

struct SimHandle final : ElementHandle {
  enum class Kind { node, application, systemWide };
  SimHandle(Kind k, int n, Pid p) : kind(k), node(n), pid(p) {}
  bool sameAs(const ElementHandle& other) const override {
    auto* o = dynamic_cast<const SimHandle*>(&other);
    return o && o->kind == kind && o->node == node && o->pid == pid;
  }
  Kind kind;
  int node;
  Pid pid;
};

const SimHandle* simHandle(const Element& e) { return dynamic_cast<const SimHandle*>(e.handle()); }

bool isPress(EventType t) {
  return t == EventType::keyDown || t == EventType::leftMouseDown || t == EventType::rightMouseDown ||
         t == EventType::otherMouseDown;
}

// A scenario-notation copy of a value, so that values the helper sets are
// stored like those the scenario gave.
json fromValue(const Value& v, const std::function<std::string(const Element&)>& idOf) {
  return std::visit(
      [&](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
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
          return json{{"dict", d}};
        } else
          return json{{"axError", static_cast<int>(x.code)}};
      },
      v.variant());
}

// A recogniser as the scenario describes it: the device's, with its
// availability and on-device support overridden, or a canned outcome
// delivered on the platform queue.
class SimRecognizer final : public Recognizer {
 public:
  SimRecognizer(sim::SpeechRecognizer scenario, std::unique_ptr<Recognizer> device, SerialQueue& queue)
      : scenario_(std::move(scenario)), device_(std::move(device)), queue_(queue) {}

  bool isAvailable() override { return scenario_.available && (!device_ || device_->isAvailable()); }
  bool supportsOnDeviceRecognition() override { return scenario_.onDevice; }
  std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, ResultHandler handler) override {
    const json& result = scenario_.result;
    if (result.is_null() && device_) return device_->recognize(request, std::move(handler));
    if (result.is_object() && result.contains("text")) {
      queue_.async([handler, text = result.at("text").get<std::string>()] {
        handler(RecognitionResult{true, text}, std::nullopt);
      });
    } else if (result.is_object()) {
      queue_.async([handler, code = result.at("error").get<long>(), text = result.value("description", "")] {
        handler(std::nullopt, RecognitionError{code, text});
      });
    }
    return std::make_unique<NoTask>();  // "never": nothing ever arrives
  }

 private:
  struct NoTask final : RecognitionTask {
    void cancel() override {}
  };
  const sim::SpeechRecognizer scenario_;
  const std::unique_ptr<Recognizer> device_;
  SerialQueue& queue_;
};

class SimTap;

class SimDesktop final : public SimulatedDesktop,
                         Accessibility,
                         WindowServer,
                         Workspace,
                         ScreenCapture,
                         Speech {
 public:
  SimDesktop(Model model, Clock& clock) : model_(std::move(model)), clock_(clock) {
    // One handle per node, shared by every element value that names it.
    for (const Node& n : model_.nodes)
      handles_.push_back(Element(std::make_shared<SimHandle>(SimHandle::Kind::node, n.index, 0)));
    for (Node& n : model_.nodes) {
      for (const auto& [name, value] : n.attributes) n.values.set(name, valueOf(value));
      n.attributes.clear();
    }
  }

  Accessibility& accessibility() override { return *this; }
  WindowServer& windowServer() override { return *this; }
  Workspace& workspace() override { return *this; }
  ScreenCapture& screenCapture() override { return *this; }
  Speech& speech() override { return *this; }

  // --- test hooks -----------------------------------------------------------
  std::vector<std::string> calls() override {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void setCallLogging(bool on) override {
    std::lock_guard lock(mutex_);
    logging_ = on;
  }
  void clearCalls() override {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<PostedEvent> postedEvents() override {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  Element element(const std::string& id) override {
    std::lock_guard lock(mutex_);
    const Node* n = model_.nodeById(id);
    return n ? nodeElement(n->index) : Element();
  }
  std::string idOf(const Element& e) override {
    std::lock_guard lock(mutex_);
    return describe(e);
  }
  std::optional<Value> attribute(const std::string& id, const std::string& name) override {
    std::lock_guard lock(mutex_);
    const Node* n = model_.nodeById(id);
    if (!n) return std::nullopt;
    AXError error;
    return readNode(*n, name, error);
  }
  std::optional<Pid> frontmostPid() override {
    std::lock_guard lock(mutex_);
    settleActivation();
    return model_.frontmost;
  }
  std::optional<Point> cursor() override {
    std::lock_guard lock(mutex_);
    return Point{model_.cursorX, model_.cursorY};
  }
  void injectPersonInput(const Event& event) override {
    std::lock_guard lock(mutex_);
    if (event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
        event.type == EventType::otherMouseDown) {
      model_.cursorX = event.location.x;
      model_.cursorY = event.location.y;
    }
    if (event.type == EventType::leftMouseDown) clickAt(event.location);
    deliverToTaps(event);
  }
  void switchTapsOff() override;
  // Plays the scenario's scripted presses, once, from the first enabled tap.
  // Called with the lock held.
  void startScript() {
    if (scriptStarted_ || model_.personInput.empty()) return;
    scriptStarted_ = true;
    scriptQueue_.async([this, script = model_.personInput] {
      double elapsed = 0;
      for (const sim::ScriptedPress& press : script) {
        if (press.afterMs > elapsed) {
          clock_.sleepFor(std::chrono::duration_cast<Clock::Duration>(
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

  // --- Accessibility --------------------------------------------------------
  bool isProcessTrusted() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("AXIsProcessTrusted"); });
    return model_.consents.accessibility;
  }
  bool isProcessTrustedWithPrompt() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("AXIsProcessTrustedWithOptions prompt"); });
    // The simulated person answers the prompt at once.
    if (!model_.consents.accessibility && model_.consents.accessibilityOnPrompt) model_.consents.accessibility = true;
    return model_.consents.accessibility;
  }
  Element createApplication(Pid pid) override {
    return Element(std::make_shared<SimHandle>(SimHandle::Kind::application, -1, pid));
  }
  Element createSystemWide() override {
    return Element(std::make_shared<SimHandle>(SimHandle::Kind::systemWide, -1, 0));
  }
  AXError setMessagingTimeout(const Element& e, double seconds) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("setMessagingTimeout " + describe(e) + " " + std::to_string(seconds)); });
    return AXError::success;
  }
  Copied copyAttributeValue(const Element& e, std::string_view name) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("copyAttributeValue " + describe(e) + " " + std::string(name)); });
    Copied result;
    result.value = read(e, std::string(name), result.error);
    if (result.value) result.error = AXError::success;
    return result;
  }
  std::optional<Value::List> copyMultipleAttributeValues(const Element& e,
                                                         const std::vector<std::string>& names) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("copyMultipleAttributeValues " + describe(e)); });
    if (!model_.consents.accessibility) return std::nullopt;
    const Node* n = liveNode(e);
    if (!n) return std::nullopt;
    Value::List values;
    values.reserve(names.size());
    for (const std::string& name : names) {
      AXError error = AXError::success;
      auto v = readNode(*n, name, error);
      values.push_back(v ? std::move(*v) : Value(AXErrorValue{error}));
    }
    return values;
  }
  std::optional<std::vector<std::string>> copyActionNames(const Element& e) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("copyActionNames " + describe(e)); });
    if (!model_.consents.accessibility) return std::nullopt;
    const Node* n = liveNode(e);
    if (!n) return std::nullopt;
    return n->actions;
  }
  AXError performAction(const Element& e, std::string_view actionView) override {
    std::lock_guard lock(mutex_);
    const std::string action(actionView);
    log([&] { return std::string("performAction " + describe(e) + " " + action); });
    if (!model_.consents.accessibility) return AXError::apiDisabled;
    const Node* n = liveNode(e);
    if (!n) return AXError::invalidUIElement;
    const bool isWindow = n->parent < 0;
    if (isWindow && action == "AXRaise") {
      raiseWindow(n->window);
      return AXError::success;
    }
    if (std::find(n->actions.begin(), n->actions.end(), action) == n->actions.end())
      return AXError::actionUnsupported;
    if (auto it = n->actionResults.find(action); it != n->actionResults.end())
      return static_cast<AXError>(it->second);
    if (n->step && (action == "AXIncrement" || action == "AXDecrement")) step(model_.nodes[n->index], action == "AXIncrement");
    if (auto it = n->effects.find(action); it != n->effects.end()) apply(n->index, it->second);
    return AXError::success;
  }
  AXError setAttributeValue(const Element& e, std::string_view nameView, const Value& value) override {
    std::lock_guard lock(mutex_);
    const std::string name(nameView);
    log([&] {
      return "setAttributeValue " + describe(e) + " " + name + " " +
             fromValue(value, [this](const Element& x) { return describe(x); }).dump();
    });
    if (!model_.consents.accessibility) return AXError::apiDisabled;
    const SimHandle* h = simHandle(e);
    if (!h || h->kind == SimHandle::Kind::systemWide) return AXError::illegalArgument;
    if (h->kind == SimHandle::Kind::application) {
      sim::Application* app = model_.application(h->pid);
      if (!app) return AXError::invalidUIElement;
      if (name == "AXFrontmost") {
        if (value == Value(true)) requestActivation(*app);
        return AXError::success;
      }
      app->attributes[name] = value;
      return AXError::success;
    }
    Node* n = liveNodeMutable(e);
    if (!n) return AXError::invalidUIElement;
    const bool isWindow = n->parent < 0;
    if (!(n->settable.contains(name) || (isWindow && name == "AXMain"))) return AXError::attributeUnsupported;
    if (name == "AXValue" && n->ignoresValue) return AXError::success;
    n->values.set(name, value);
    if (name == "AXFocused" && value == Value(true))
      if (sim::Application* app = model_.application(model_.windows[n->window].pid)) app->focused = n->id;
    return AXError::success;
  }
  // On an application element the search keeps to that application's
  // windows; otherwise the topmost window under the point answers.
  std::optional<Element> copyElementAtPosition(const Element& within, double x, double y) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("copyElementAtPosition " + formatNumber(x) + " " + formatNumber(y)); });
    if (!model_.consents.accessibility) return std::nullopt;
    const auto* scope = dynamic_cast<const SimHandle*>(within.handle());
    // A plain flag and pid rather than an optional: GCC at -O1 takes an
    // optional's value for possibly unset here.
    const bool onlyOne = scope && scope->kind == SimHandle::Kind::application;
    const Pid only = onlyOne ? scope->pid : 0;
    const Point p{x, y};
    for (const sim::Window& w : model_.windows) {
      if (w.closed || !w.onScreen || (w.alpha && *w.alpha <= 0)) continue;
      if (onlyOne && w.pid != only) continue;
      if (!contains(Rect::make(w.x, w.y, w.width, w.height), p)) continue;
      if (w.root < 0) return std::nullopt;
      return nodeElement(deepestAt(w.root, p));
    }
    return std::nullopt;
  }
  std::optional<Pid> getPid(const Element& e) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("getPid " + describe(e)); });
    const SimHandle* h = simHandle(e);
    if (!h || h->kind == SimHandle::Kind::systemWide) return std::nullopt;
    if (h->kind == SimHandle::Kind::application) return h->pid;
    if (h->node < 0 || h->node >= static_cast<int>(model_.nodes.size())) return std::nullopt;
    return model_.windows[model_.nodes[h->node].window].pid;
  }
  std::optional<WindowNumber> getWindow(const Element& e) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("getWindow " + describe(e)); });
    const Node* n = liveNode(e);
    if (!n || n->parent >= 0 || !n->reportsWindowNumber.value_or(true)) return std::nullopt;
    return model_.windows[n->window].number;
  }
  std::optional<Element> createWithRemoteToken(const RemoteToken& token) override {
    std::lock_guard lock(mutex_);
    std::int32_t pid;
    std::uint32_t marker;
    std::uint64_t elementId;
    std::memcpy(&pid, token.data(), 4);
    std::memcpy(&marker, token.data() + 8, 4);
    std::memcpy(&elementId, token.data() + 12, 8);
    log([&] { return std::string("createWithRemoteToken " + std::to_string(pid) + " " + std::to_string(elementId)); });
    if (marker != 0x636F636F) return std::nullopt;
    for (const sim::Window& w : model_.windows)
      if (w.pid == pid && w.remoteId == elementId && w.root >= 0) return nodeElement(w.root);
    return std::nullopt;
  }

  // --- WindowServer ---------------------------------------------------------
  std::optional<std::vector<WindowDescription>> copyWindowInfo(std::uint32_t options,
                                                               WindowNumber relativeTo) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("copyWindowInfo " + std::to_string(options) + " " + std::to_string(relativeTo)); });
    if (model_.windowListFails) return std::nullopt;
    std::vector<WindowDescription> list;
    for (const sim::Window& w : model_.windows) {
      if (w.closed) continue;
      if ((options & kCGWindowListOptionIncludingWindow) && w.number != relativeTo) continue;
      if ((options & kCGWindowListOptionOnScreenOnly) && !w.onScreen) continue;
      if ((options & kCGWindowListExcludeDesktopElements) && w.desktopElement) continue;
      list.push_back(describeWindow(w));
    }
    return list;
  }
  bool preflightScreenCaptureAccess() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("CGPreflightScreenCaptureAccess"); });
    return model_.consents.screenRecording;
  }
  bool requestScreenCaptureAccess() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("CGRequestScreenCaptureAccess"); });
    if (!model_.consents.screenRecording && model_.consents.screenRecordingOnPrompt)
      model_.consents.screenRecording = true;
    return model_.consents.screenRecording;
  }
  bool preflightListenEventAccess() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("CGPreflightListenEventAccess"); });
    return model_.consents.inputMonitoring;
  }
  std::optional<EventSource> createEventSource(int stateId) override {
    std::lock_guard lock(mutex_);
    if (model_.eventsFail) return std::nullopt;
    return EventSource{stateId};
  }
  std::optional<Event> createMouseEvent(const EventSource*, EventType type, Point location) override {
    std::lock_guard lock(mutex_);
    if (model_.eventsFail) return std::nullopt;
    Event e;
    e.type = type;
    e.location = location;
    return e;
  }
  std::optional<Event> createKeyboardEvent(const EventSource*, std::uint16_t keyCode, bool keyDown) override {
    std::lock_guard lock(mutex_);
    if (model_.eventsFail) return std::nullopt;
    Event e;
    e.type = keyDown ? EventType::keyDown : EventType::keyUp;
    e.keyCode = keyCode;
    e.location = Point{model_.cursorX, model_.cursorY};
    return e;
  }
  std::optional<Event> createScrollWheelEvent(const EventSource*, ScrollUnit unit, std::int32_t wheel1) override {
    std::lock_guard lock(mutex_);
    if (model_.eventsFail) return std::nullopt;
    Event e;
    e.type = EventType::scrollWheel;
    e.scrollUnit = unit;
    e.scrollDelta = wheel1;
    return e;
  }
  void post(TapLocation, const Event& event) override {
    std::lock_guard lock(mutex_);
    if (logging_) posted_.push_back(PostedEvent{event, std::nullopt});
    if (event.type == EventType::mouseMoved || event.type == EventType::leftMouseDown ||
        event.type == EventType::leftMouseUp) {
      model_.cursorX = event.location.x;
      model_.cursorY = event.location.y;
    }
    if (event.type == EventType::leftMouseDown) clickAt(event.location);
    if (event.type == EventType::keyDown && model_.frontmost)
      if (Node* field = focusedNode(*model_.frontmost); field && field->keys != "none") typeInto(*field, event);
    deliverToTaps(event);
  }
  void postToPid(Pid pid, const Event& event) override {
    std::lock_guard lock(mutex_);
    if (logging_) posted_.push_back(PostedEvent{event, pid});
    if (event.type == EventType::keyDown)
      if (Node* field = focusedNode(pid); field && field->keys == "any") typeInto(*field, event);
  }
  std::optional<Point> cursorLocation() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("cursorLocation"); });
    if (model_.eventsFail) return std::nullopt;
    return Point{model_.cursorX, model_.cursorY};
  }
  void warpCursor(Point location) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("warpCursor " + formatNumber(location.x) + " " + formatNumber(location.y)); });
    model_.cursorX = location.x;
    model_.cursorY = location.y;
  }
  void associateMouseAndCursor(bool connected) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string(std::string("associateMouseAndCursor ") + (connected ? "true" : "false")); });
  }
  std::unique_ptr<EventTap> createEventTap(std::uint64_t mask, EventTap::Callback callback) override;
  void removeTap(SimTap* tap) {
    std::lock_guard lock(mutex_);
    std::erase(taps_, tap);
  }

  // --- Workspace ------------------------------------------------------------
  std::optional<RunningApplication> frontmostApplication() override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("frontmostApplication"); });
    settleActivation();
    if (!model_.frontmost) return std::nullopt;
    return record(*model_.frontmost);
  }
  std::optional<RunningApplication> runningApplication(Pid pid) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("runningApplication " + std::to_string(pid)); });
    return record(pid);
  }
  bool activate(Pid pid) override {
    std::lock_guard lock(mutex_);
    log([&] { return std::string("activate " + std::to_string(pid)); });
    sim::Application* app = model_.application(pid);
    if (!app || !app->running) return false;
    requestActivation(*app);
    return true;
  }
  void openApplication(const std::string& bundleURL, bool activates, bool, std::function<void()> completion) override {
    {
      std::lock_guard lock(mutex_);
      log([&] { return std::string("openApplication " + bundleURL); });
      for (sim::Application& app : model_.applications)
        if (app.bundleURL == bundleURL && activates) requestActivation(app);
    }
    platformQueue_.async(std::move(completion));
  }

  // --- ScreenCapture --------------------------------------------------------
  void getShareableContent(bool, bool, ContentCompletion completion) override {
    std::vector<ShareableWindow> windows;
    sim::Completion how;
    {
      std::lock_guard lock(mutex_);
      log([&] { return std::string("getShareableContent"); });
      how = model_.shareableContent;
      for (const sim::Window& w : model_.windows)
        if (w.shareable && !w.closed)
          windows.push_back(
              ShareableWindow{w.number, Rect::make(w.x, w.y, w.width, w.height), static_cast<float>(w.scale)});
    }
    complete(how, std::move(completion), std::move(windows),
             "The simulated capture service could not list the windows.");
  }
  void captureImage(const ShareableWindow& window, int width, int height, bool, ImageCompletion completion) override {
    sim::DrawnWindow drawing;
    sim::Completion how = sim::Completion::fails;
    {
      std::lock_guard lock(mutex_);
      log([&] { return "captureImage " + std::to_string(window.windowID) + " " + std::to_string(width) + "x" +
          std::to_string(height); });
      for (const sim::Window& w : model_.windows)
        if (w.number == window.windowID && !w.closed) {
          how = w.capture;
          drawing = drawingOf(w);
        }
    }
    if (how != sim::Completion::normal)
      return complete<Image>(how, std::move(completion), {}, "The simulated capture service could not capture the window.");
    // Drawing takes a while for a large picture; it runs on the service's
    // queue like a real capture, outside the desktop's lock.
    platformQueue_.async([completion = std::move(completion), drawing = std::move(drawing), width, height] {
      completion(sim::renderWindow(drawing, width, height), std::nullopt);
    });
  }

  // --- Speech ---------------------------------------------------------------
  int authorizationStatus() override {
    std::lock_guard lock(mutex_);
    return model_.consents.speech;
  }
  void requestAuthorization(std::function<void(int)> done) override {
    int state;
    {
      std::lock_guard lock(mutex_);
      log([&] { return std::string("requestAuthorization"); });
      if (model_.consents.speech == SpeechAuthorization::notDetermined)
        model_.consents.speech = model_.consents.speechOnPrompt;
      state = model_.consents.speech;
    }
    platformQueue_.async([done, state] { done(state); });
  }
  std::unique_ptr<Recognizer> recognizer(const std::string& locale) override {
    sim::SpeechRecognizer scenario;
    {
      std::lock_guard lock(mutex_);
      log([&] { return "recognizer " + locale; });
      scenario = model_.recognizer;
    }
    std::unique_ptr<Recognizer> device = sphinx::recognizerFor(locale);
    if (!scenario.present) return device;
    if (scenario.locales) {
      if (std::find(scenario.locales->begin(), scenario.locales->end(), locale) == scenario.locales->end())
        return nullptr;
    } else if (!device) {
      return nullptr;
    }
    return std::make_unique<SimRecognizer>(std::move(scenario), std::move(device), platformQueue_);
  }

 private:
  friend class SimTap;

  // Building the line costs more than many calls themselves, so it is built
  // only while the log is kept.
  template <typename MakeLine>
  void log(MakeLine makeLine) {
    if (logging_) calls_.push_back(makeLine());
  }

  static std::string formatNumber(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }

  Element nodeElement(int index) const { return handles_[static_cast<size_t>(index)]; }

  std::string describe(const Element& e) const {
    const SimHandle* h = simHandle(e);
    if (!h) return "none";
    switch (h->kind) {
      case SimHandle::Kind::application:
        return "app:" + std::to_string(h->pid);
      case SimHandle::Kind::systemWide:
        return "system";
      case SimHandle::Kind::node:
        if (h->node < 0 || h->node >= static_cast<int>(model_.nodes.size())) return "foreign";
        return model_.nodes[h->node].id;
    }
    return "none";
  }

  // Completes a capture request as the scenario says.
  template <typename Result, typename Completion>
  void complete(sim::Completion how, Completion completion, Result result, const char* failure) {
    switch (how) {
      case sim::Completion::normal:
        platformQueue_.async([completion, result] { completion(result, std::nullopt); });
        break;
      case sim::Completion::fails:
        platformQueue_.async([completion, failure] { completion(std::nullopt, CaptureError{failure}); });
        break;
      case sim::Completion::empty:
        platformQueue_.async([completion] { completion(std::nullopt, std::nullopt); });
        break;
      case sim::Completion::never:
        break;
    }
  }

  // What a capture of the window shows: its visible elements with their
  // frames and texts, parents before children.
  sim::DrawnWindow drawingOf(const sim::Window& w) const {
    sim::DrawnWindow drawing;
    drawing.bounds = Rect::make(w.x, w.y, w.width, w.height);
    drawing.title = w.name.value_or("");
    if (w.root < 0) return drawing;
    if (const Value* title = model_.nodes[static_cast<size_t>(w.root)].values.find("AXTitle");
        drawing.title.empty() && title && title->text())
      drawing.title = *title->text();
    std::vector<int> pending = {w.root};
    while (!pending.empty()) {
      const Node& n = model_.nodes[static_cast<size_t>(pending.back())];
      pending.pop_back();
      if (n.hidden) continue;
      const Value* role = n.values.find("AXRole");
      // A menu inside a control shows only while it is open; an open menu
      // is a window of its own.
      if (role && role->text() == "AXMenu" && n.parent != w.root) continue;
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) pending.push_back(*it);
      if (n.index == w.root) continue;
      const Value* position = n.values.find("AXPosition");
      const Value* size = n.values.find("AXSize");
      if (!position || !size || !position->get<Point>() || !size->get<Size>()) continue;
      sim::DrawnElement e;
      e.frame = Rect{*position->get<Point>(), *size->get<Size>()};
      if (role && role->text()) e.role = *role->text();
      e.hasChildren = std::any_of(n.children.begin(), n.children.end(), [&](int c) {
        const Value* childRole = model_.nodes[static_cast<size_t>(c)].values.find("AXRole");
        return !(childRole && childRole->text() == "AXMenu");
      });
      if (const Value* subrole = n.values.find("AXSubrole"); subrole && subrole->text())
        e.secure = *subrole->text() == "AXSecureTextField";
      for (const char* name : {"AXValue", "AXTitle", "AXDescription", "AXPlaceholderValue"}) {
        const Value* v = n.values.find(name);
        if (v && v->text() && !v->text()->empty()) {
          e.text = *v->text();
          break;
        }
        // A number field shows its number; a check mark's number is its state.
        if (v && v->isNumber() && e.role != "AXCheckBox" && e.role != "AXRadioButton") {
          e.text = formatNumber(*v->number());
          break;
        }
      }
      drawing.elements.push_back(std::move(e));
    }
    return drawing;
  }

  // A node is gone while it or any ancestor is hidden.
  bool visible(const Node& n) const {
    for (const Node* p = &n; p; p = p->parent >= 0 ? &model_.nodes[p->parent] : nullptr)
      if (p->hidden) return false;
    return true;
  }
  const Node* liveNode(const Element& e) const {
    const SimHandle* h = simHandle(e);
    if (!h || h->kind != SimHandle::Kind::node) return nullptr;
    if (h->node < 0 || h->node >= static_cast<int>(model_.nodes.size())) return nullptr;
    const Node& n = model_.nodes[h->node];
    return visible(n) ? &n : nullptr;
  }
  Node* liveNodeMutable(const Element& e) { return const_cast<Node*>(liveNode(e)); }

  Element elementFor(const std::string& id) const {
    const Node* n = model_.nodeById(id);
    return n ? nodeElement(n->index) : Element();
  }
  Value valueOf(const json& v) const {
    return sim::toValue(v, [this](const std::string& id) { return elementFor(id); });
  }

  std::optional<Value> read(const Element& e, const std::string& name, AXError& error) {
    error = AXError::noValue;
    if (!model_.consents.accessibility) {
      error = AXError::apiDisabled;
      return std::nullopt;
    }
    const SimHandle* h = simHandle(e);
    if (!h) {
      error = AXError::illegalArgument;
      return std::nullopt;
    }
    if (h->kind == SimHandle::Kind::systemWide) {
      settleActivation();
      if (name == "AXFocusedApplication" && model_.frontmost) return Value(createApplication(*model_.frontmost));
      return std::nullopt;
    }
    if (h->kind == SimHandle::Kind::application) return readApplication(h->pid, name, error);
    const Node* n = liveNode(e);
    if (!n) {
      error = AXError::invalidUIElement;
      return std::nullopt;
    }
    return readNode(*n, name, error);
  }

  std::optional<Value> readApplication(Pid pid, const std::string& name, AXError& error) {
    sim::Application* app = model_.application(pid);
    if (!app) {
      error = AXError::invalidUIElement;
      return std::nullopt;
    }
    if (auto it = app->attributes.find(name); it != app->attributes.end()) return it->second;
    if (name == "AXRole") return Value("AXApplication");
    if (name == "AXTitle" && app->name) return Value(*app->name);
    if (name == "AXWindows" || name == "AXChildren") {
      Value::List windows;
      for (const sim::Window& w : model_.windows)
        if (w.pid == pid && w.root >= 0 && w.listedInApplication && visible(model_.nodes[w.root]))
          windows.push_back(Value(nodeElement(w.root)));
      return Value(std::move(windows));
    }
    if (name == "AXFocusedUIElement" && !app->focused.empty()) {
      const Node* f = model_.nodeById(app->focused);
      if (f && visible(*f)) return Value(nodeElement(f->index));
    }
    if (name == "AXFrontmost") {
      settleActivation();
      return Value(model_.frontmost == pid);
    }
    return std::nullopt;
  }

  std::optional<Value> readNode(const Node& n, const std::string& name, AXError& error) const {
    error = AXError::noValue;
    if (!n.failingAttributes.empty())
      if (auto it = n.failingAttributes.find(name); it != n.failingAttributes.end()) {
        error = static_cast<AXError>(it->second);
        return std::nullopt;
      }
    if (name == std::string_view("AXChildren") && !n.values.contains(name)) {
      Value::List children;
      children.reserve(n.children.size());
      for (int c : n.children)
        if (!model_.nodes[c].hidden) children.push_back(Value(nodeElement(c)));
      return Value(std::move(children));
    }
    if (name == std::string_view("AXParent") && !n.values.contains(name)) {
      if (n.parent >= 0) return Value(nodeElement(n.parent));
      return Value(Element(std::make_shared<SimHandle>(SimHandle::Kind::application, -1,
                                                       model_.windows[n.window].pid)));
    }
    if (const Value* v = n.values.find(name)) return *v;
    return std::nullopt;
  }

  std::optional<Rect> frameOfNode(const Node& n) const {
    AXError error;
    auto position = readNode(n, "AXPosition", error);
    auto size = readNode(n, "AXSize", error);
    if (!position || !size || !position->is<Point>() || !size->is<Size>()) return std::nullopt;
    return Rect{*position->get<Point>(), *size->get<Size>()};
  }

  // The deepest visible node under a point; later siblings lie on top.
  int deepestAt(int index, const Point& p) const {
    const Node& n = model_.nodes[index];
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
      const Node& c = model_.nodes[*it];
      if (c.hidden) continue;
      auto frame = frameOfNode(c);
      if (frame && contains(*frame, p)) return deepestAt(c.index, p);
    }
    return index;
  }

  WindowDescription describeWindow(const sim::Window& w) const {
    WindowDescription d;
    d[kCGWindowNumber] = Value(static_cast<std::int64_t>(w.number));
    d[kCGWindowOwnerPID] = Value(w.pid);
    d[kCGWindowLayer] = Value(w.layer);
    if (w.alpha) d[kCGWindowAlpha] = Value(*w.alpha);
    d[kCGWindowBounds] = Value(Value::Dictionary{
        {"X", Value(w.x)}, {"Y", Value(w.y)}, {"Width", Value(w.width)}, {"Height", Value(w.height)}});
    // Like the real server, the key is there only for windows on screen.
    if (w.onScreen) d[kCGWindowIsOnscreen] = Value(true);
    if (w.name) d[kCGWindowName] = Value(*w.name);
    std::optional<std::string> owner = w.ownerName;
    if (!owner)
      for (const sim::Application& a : model_.applications)
        if (a.pid == w.pid) owner = a.name;
    if (owner) d[kCGWindowOwnerName] = Value(*owner);
    for (const auto& [key, value] : w.overrides.items()) d[key] = valueOf(value);
    for (const std::string& key : w.omitted) d.erase(key);
    return d;
  }

  // Raising puts the window in front of every window of its layer or a
  // lower one; floating windows of higher layers stay over it.
  void raiseWindow(int windowIndex) {
    const int layer = model_.windows[windowIndex].layer;
    int target = 0;
    while (target < windowIndex && model_.windows[target].layer > layer) ++target;
    if (target == windowIndex) return;
    sim::Window w = model_.windows[windowIndex];
    model_.windows.erase(model_.windows.begin() + windowIndex);
    model_.windows.insert(model_.windows.begin() + target, w);
    for (Node& n : model_.nodes) {
      if (n.window == windowIndex)
        n.window = target;
      else if (n.window >= target && n.window < windowIndex)
        ++n.window;
    }
  }

  std::optional<RunningApplication> record(Pid pid) {
    sim::Application* app = model_.application(pid);
    if (!app || !app->running) return std::nullopt;
    return RunningApplication{app->pid, app->bundleId, app->name, app->policy, app->bundleURL};
  }

  void requestActivation(sim::Application& app) {
    if (!app.activates) return;
    pendingPid_ = app.pid;
    pendingAt_ = clock_.now() + std::chrono::duration_cast<Clock::Duration>(
                                    std::chrono::duration<double, std::milli>(app.activationDelayMs));
    settleActivation();
  }
  void settleActivation() {
    if (pendingPid_ && clock_.now() >= pendingAt_) {
      model_.frontmost = *pendingPid_;
      pendingPid_.reset();
    }
  }

  void apply(int self, const std::vector<Effect>& effects) {
    for (const Effect& effect : effects) {
      const Node* target = effect.target.empty() ? &model_.nodes[self] : model_.nodeById(effect.target);
      if (!target) continue;
      Node& n = model_.nodes[target->index];
      switch (effect.kind) {
        case Effect::Kind::set:
          n.values.set(effect.attribute, valueOf(effect.value));
          break;
        case Effect::Kind::toggle: {
          AXError error;
          auto v = readNode(n, effect.attribute, error);
          const bool on = v && v->integer().value_or(0) != 0;
          n.values.set(effect.attribute, Value(on ? 0 : 1));
          break;
        }
        case Effect::Kind::focus:
          if (sim::Application* app = model_.application(model_.windows[n.window].pid)) app->focused = n.id;
          break;
        case Effect::Kind::show:
          n.hidden = false;
          break;
        case Effect::Kind::hide:
          n.hidden = true;
          break;
        case Effect::Kind::close:
          n.hidden = true;
          if (n.parent < 0) model_.windows[n.window].closed = true;
          break;
        case Effect::Kind::front:
          if (sim::Application* app = model_.application(model_.windows[n.window].pid)) requestActivation(*app);
          break;
      }
    }
  }

  void deliverToTaps(const Event& event);

  Node* focusedNode(Pid pid) {
    sim::Application* app = model_.application(pid);
    if (!app || app->focused.empty()) return nullptr;
    const Node* n = model_.nodeById(app->focused);
    return n && visible(*n) ? &model_.nodes[n->index] : nullptr;
  }

  void typeInto(Node& field, const Event& event) {
    sim::EditState state;
    if (const Value* v = field.values.find("AXValue")) state.text = v->text().value_or("");
    if (const Value* r = field.values.find("AXSelectedTextRange"); r && r->is<Range>()) state.selection = *r->get<Range>();
    sim::applyKeyDown(state, event);
    field.values.set("AXValue", Value(state.text));
    if (state.selection) field.values.set("AXSelectedTextRange", Value(*state.selection));
  }

  // A click lands on the deepest element under the pointer: its "click"
  // effects run, and a text field takes the focus.
  void clickAt(Point p) {
    for (const sim::Window& w : model_.windows) {
      if (w.closed || !w.onScreen || (w.alpha && *w.alpha <= 0)) continue;
      if (!contains(Rect::make(w.x, w.y, w.width, w.height), p)) continue;
      if (w.root < 0) return;
      Node& hit = model_.nodes[deepestAt(w.root, p)];
      if (auto it = hit.effects.find("click"); it != hit.effects.end())
        apply(hit.index, it->second);
      else if (hit.keys != "none")
        if (sim::Application* app = model_.application(w.pid)) app->focused = hit.id;
      return;
    }
  }

  void step(Node& stepper, bool up) {
    const Value* current = stepper.values.find("AXValue");
    const bool asText = current && current->text();
    double value = 0;
    if (current) {
      if (auto text = current->text()) value = std::atof(text->c_str());
      else value = current->number().value_or(0);
    }
    value += up ? *stepper.step : -*stepper.step;
    if (stepper.max) value = std::min(value, *stepper.max);
    if (stepper.min) value = std::max(value, *stepper.min);
    if (asText)
      stepper.values.set("AXValue", Value(std::to_string(static_cast<long long>(value))));
    else
      stepper.values.set("AXValue", Value(static_cast<std::int64_t>(value)));
  }

  std::mutex mutex_;
  Model model_;
  Clock& clock_;
  std::vector<Element> handles_;  // by node index
  bool logging_ = true;
  std::vector<std::string> calls_;
  std::vector<PostedEvent> posted_;
  std::optional<Pid> pendingPid_;
  Clock::TimePoint pendingAt_;
  std::vector<SimTap*> taps_;
  bool scriptStarted_ = false;
  // The person's scripted presses play here, on their own thread.
  SerialQueue scriptQueue_{"vanu.sim.person"};
  // Completions run here, off the caller's thread, as a platform's would.
  // Declared last so that it stops before the model goes.
  SerialQueue platformQueue_{"vanu.sim.platform"};
};

class SimTap final : public EventTap {
 public:
  SimTap(SimDesktop& desktop, std::uint64_t mask, Callback callback)
      : desktop_(desktop), mask_(mask), callback_(std::move(callback)) {}
  ~SimTap() override { desktop_.removeTap(this); }

  void attach(RunLoop& runLoop) override {
    std::lock_guard lock(desktop_.mutex_);
    runLoop_ = &runLoop;
  }
  void enable(bool on) override {
    std::lock_guard lock(desktop_.mutex_);
    enabled_ = on;
    // The person starts once something listens.
    if (on && runLoop_) desktop_.startScript();
  }
  // The system switched the tap off: nothing more arrives until it is
  // enabled again. Called with the desktop's lock held.
  void switchOff() {
    if (!runLoop_) return;
    enabled_ = false;
    runLoop_->async([callback = callback_] { callback(EventType::tapDisabledByTimeout, Event{}); });
  }
  // Called with the desktop's lock held.
  void deliver(const Event& event) {
    if (!enabled_ || !runLoop_) return;
    if (!(mask_ & (std::uint64_t{1} << static_cast<std::uint32_t>(event.type)))) return;
    runLoop_->async([callback = callback_, event] { callback(event.type, event); });
  }

 private:
  SimDesktop& desktop_;
  std::uint64_t mask_;
  Callback callback_;
  RunLoop* runLoop_ = nullptr;
  bool enabled_ = false;
};

std::unique_ptr<EventTap> SimDesktop::createEventTap(std::uint64_t mask, EventTap::Callback callback) {
  std::lock_guard lock(mutex_);
  log([&] { return std::string("CGEventTapCreate"); });
  if (!model_.consents.inputMonitoring) return nullptr;
  auto tap = std::make_unique<SimTap>(*this, mask, std::move(callback));
  taps_.push_back(tap.get());
  return tap;
}

void SimDesktop::switchTapsOff() {
  std::lock_guard lock(mutex_);
  for (SimTap* tap : taps_) tap->switchOff();
}

void SimDesktop::deliverToTaps(const Event& event) {
  if (!isPress(event.type)) return;
  for (SimTap* tap : taps_) tap->deliver(event);
}

}  // namespace

std::unique_ptr<SimulatedDesktop> newSimulatedDesktop(const json& scenario, Clock& clock, std::string& error) {
  auto model = sim::parseScenario(scenario, error);
  if (!model) return nullptr;
  return std::make_unique<SimDesktop>(std::move(*model), clock);
}

std::unique_ptr<SimulatedDesktop> loadSimulatedDesktop(const std::string& path, Clock& clock, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return nullptr;
  }
  json scenario = json::parse(in, nullptr, false, true);
  if (scenario.is_discarded()) {
    error = path + " is not valid JSON";
    return nullptr;
  }
  return newSimulatedDesktop(scenario, clock, error);
}

}  // namespace vanu::platform
