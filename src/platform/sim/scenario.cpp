/*
 * Turns a JSON scenario into a Model, and single values in the scenario's notation into platform
 * values. parseScenario reads applications first, then windows, whose element trees parseNode
 * flattens depth first into one node list, and then the remaining sections. Nodes and windows
 * refer to each other by index, because the lists grow while they are being filled. Timeline
 * effects come after the windows since their targets are looked up among the nodes. Malformed
 * input raises an exception, which parseScenario turns into an error text. Attribute values stay
 * JSON in the model until toValue converts them with a lookup for element references.
 */
#include "platform/sim/scenario.h"

#include <stdexcept>

namespace vanu::platform::sim {

using nlohmann::json;

namespace {

// Deriving from std::runtime_error lets the one handler in parseScenario catch these together with
// the JSON library's own exceptions.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws instead of returning a status, so the parsing code after a call can rely on the
// condition.
void require(bool ok, const std::string& what) {
  if (!ok) throw ScenarioError(what);
}

// Element attributes with a short name in scenarios.
const std::map<std::string, std::string>& shorthands() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::map<std::string, std::string> names = {
      {"role", "AXRole"},
      {"subrole", "AXSubrole"},
      {"title", "AXTitle"},
      {"description", "AXDescription"},
      {"value", "AXValue"},
      {"placeholder", "AXPlaceholderValue"},
      {"enabled", "AXEnabled"},
  };
  return names;
}

// The first key found in the order below decides the kind: an object with both "set" and "show" is
// a set effect. For focus, show, hide and close, the key's own value replaces "target", so
// {"show": "menu"} targets "menu", while set, toggle and front keep the separate "target".
Effect parseEffect(const json& e) {
  require(e.is_object(), "an effect must be an object");
  Effect effect;
  effect.target = e.value("target", "");
  if (e.contains("afterMs")) {
    // Zero is allowed and is also what an absent delay means. Checking the type here gives a
    // clearer message than the JSON library's type error.
    require(e.at("afterMs").is_number() && e.at("afterMs").get<double>() >= 0, "afterMs must be a number of at least 0");
    effect.afterMs = e.at("afterMs").get<double>();
  }
  if (e.contains("set")) {
    effect.kind = Effect::Kind::set;
    effect.attribute = e.at("set").get<std::string>();
    // An explicit null passes, because only the presence of the key is checked.
    require(e.contains("value"), "a set effect needs a value");
    effect.value = e.at("value");
  } else if (e.contains("toggle")) {
    effect.kind = Effect::Kind::toggle;
    effect.attribute = e.at("toggle").get<std::string>();
  } else if (e.contains("focus")) {
    effect.kind = Effect::Kind::focus;
    effect.target = e.at("focus").get<std::string>();
  } else if (e.contains("show")) {
    effect.kind = Effect::Kind::show;
    effect.target = e.at("show").get<std::string>();
  } else if (e.contains("hide")) {
    effect.kind = Effect::Kind::hide;
    effect.target = e.at("hide").get<std::string>();
  } else if (e.contains("close")) {
    effect.kind = Effect::Kind::close;
    effect.target = e.at("close").get<std::string>();
  } else if (e.contains("front")) {
    effect.kind = Effect::Kind::front;
  } else {
    throw ScenarioError("unknown effect " + e.dump());
  }
  return effect;
}

// Appends the element before its children and returns its index, so a parent's index is lower than
// those of its descendants. As the first tree, a root with children A and C, where A holds B, gets
// root 0, A 1, B 2 and C 3, and the root's child list is 1, 3.
int parseNode(Model& model, const json& n, int parent, int window) {
  require(n.is_object(), "an element must be an object");
  const int index = static_cast<int>(model.nodes.size());
  model.nodes.emplace_back();
  {
    // The reference lives in this inner block only. Parsing the children appends to model.nodes,
    // which can move the nodes and would leave the reference dangling.
    Node& node = model.nodes.back();
    node.index = index;
    node.parent = parent;
    node.window = window;
    node.id = n.value("id", "#" + std::to_string(index));
    node.hidden = n.value("hidden", false);
    for (const auto& [key, attribute] : shorthands())
      if (n.contains(key)) node.attributes[attribute] = n.at(key);
    if (n.contains("frame")) {
      const json& f = n.at("frame");
      require(f.is_array() && f.size() == 4, "frame must be [x, y, width, height]");
      // A frame becomes two attributes in the notation toValue reads: [10, 20, 300, 40] gives
      // {"point": [10, 20]} for the position and {"size": [300, 40]} for the size.
      node.attributes["AXPosition"] = json{{"point", {f[0], f[1]}}};
      node.attributes["AXSize"] = json{{"size", {f[2], f[3]}}};
    }
    if (n.contains("url")) node.attributes["AXURL"] = json{{"url", n.at("url")}};
    if (n.contains("titleElement")) node.attributes["AXTitleUIElement"] = json{{"element", n.at("titleElement")}};
    // Raw attributes are applied last and win over the short forms: "title": "A" with "attrs":
    // {"AXTitle": "B"} leaves "B".
    if (n.contains("attrs"))
      for (const auto& [key, value] : n.at("attrs").items()) node.attributes[key] = value;
    if (n.contains("failAttrs"))
      for (const auto& [key, code] : n.at("failAttrs").items()) node.failingAttributes[key] = code.get<int>();
    node.actions = n.value("actions", std::vector<std::string>{});
    for (const std::string& s : n.value("settable", std::vector<std::string>{})) node.settable.insert(s);
    if (n.contains("actionResults"))
      for (const auto& [key, code] : n.at("actionResults").items()) node.actionResults[key] = code.get<int>();
    if (n.contains("on"))
      for (const auto& [action, list] : n.at("on").items()) {
        // Checked because iterating over a JSON object would go through its values, so a single
        // effect written without the list would fail with a confusing message.
        require(list.is_array(), "on." + action + " must be a list of effects");
        for (const json& e : list) node.effects[action].push_back(parseEffect(e));
      }
    // Set only when given, so that a node which says nothing stays distinct from one that says
    // false.
    if (n.contains("reportsWindowNumber")) node.reportsWindowNumber = n.at("reportsWindowNumber").get<bool>();
    node.keys = n.value("keys", "none");
    // A misspelt word is refused here rather than silently leaving the element without keys.
    require(node.keys == "any" || node.keys == "front" || node.keys == "none", "keys must be any, front or none");
    node.ignoresValue = n.value("ignoresValue", false);
    if (n.contains("outOfView")) node.outOfView = n.at("outOfView").get<bool>();
    if (n.contains("maxLength")) node.maxLength = n.at("maxLength").get<std::int64_t>();
    if (n.contains("step")) node.step = n.at("step").get<double>();
    if (n.contains("min")) node.min = n.at("min").get<double>();
    if (n.contains("max")) node.max = n.at("max").get<double>();
  }
  if (n.contains("children")) {
    require(n.at("children").is_array(), "children must be a list");
    for (const json& c : n.at("children")) {
      const int child = parseNode(model, c, index, window);
      // The parent is looked up by index again after the recursion, since the list may have moved
      // in the meantime.
      model.nodes[index].children.push_back(child);
    }
  }
  return index;
}

// `normal` is the caller's own word for success: "draws" for a window's capture and "lists" for
// the shareable content. Each is refused in the other's place.
Completion completion(const std::string& word, const char* normal) {
  if (word == normal) return Completion::normal;
  if (word == "fails") return Completion::fails;
  if (word == "never") return Completion::never;
  if (word == "nothing") return Completion::empty;
  throw ScenarioError(std::string("a capture completion must be ") + normal + ", fails, never or nothing");
}

void parseWindow(Model& model, const json& w) {
  require(w.is_object(), "a window must be an object");
  Window win;
  // The number and the pid are required: at() throws when a key is missing, whereas the fields
  // read with value() fall back to a default.
  win.number = w.at("number").get<std::uint32_t>();
  win.pid = w.at("pid").get<int>();
  win.layer = w.value("layer", 0);
  // Three cases are kept apart: an absent alpha stays 1.0, null means that the window has none,
  // and a number is used as given.
  if (w.contains("alpha")) {
    if (w.at("alpha").is_null())
      win.alpha.reset();
    else
      win.alpha = w.at("alpha").get<double>();
  }
  if (w.contains("bounds")) {
    const json& b = w.at("bounds");
    require(b.is_array() && b.size() == 4, "bounds must be [x, y, width, height]");
    win.x = b[0].get<double>();
    win.y = b[1].get<double>();
    win.width = b[2].get<double>();
    win.height = b[3].get<double>();
  }
  win.onScreen = w.value("onScreen", true);
  if (w.contains("name")) win.name = w.at("name").get<std::string>();
  if (w.contains("ownerName")) win.ownerName = w.at("ownerName").get<std::string>();
  win.scale = w.value("scale", 1.0);
  win.desktopElement = w.value("desktopElement", false);
  win.listedInApplication = w.value("listedInApplication", true);
  if (w.contains("remoteId")) win.remoteId = w.at("remoteId").get<std::uint64_t>();
  win.shareable = w.value("shareable", true);
  win.capture = completion(w.value("capture", "draws"), "draws");
  if (w.contains("description")) win.overrides = w.at("description");
  win.omitted = w.value("omit", std::vector<std::string>{});
  const int windowIndex = static_cast<int>(model.windows.size());
  model.windows.push_back(win);
  if (w.contains("ax")) {
    const int root = parseNode(model, w.at("ax"), -1, windowIndex);
    // The window was copied into the list before its tree was parsed, so the root goes into the
    // stored copy; changing `win` now would have no effect. Without "ax" the root stays -1.
    model.windows[windowIndex].root = root;
  }
}

void parseApplication(Model& model, const json& a) {
  require(a.is_object(), "an application must be an object");
  Application app;
  app.pid = a.at("pid").get<int>();
  if (a.contains("bundleId")) app.bundleId = a.at("bundleId").get<std::string>();
  if (a.contains("name")) app.name = a.at("name").get<std::string>();
  app.policy = a.value("policy", 0);
  if (a.contains("bundleURL")) app.bundleURL = a.at("bundleURL").get<std::string>();
  app.running = a.value("running", true);
  // Activation is either the word "never" or an object: {"delayMs": 250} activates after 250 ms,
  // and an object without the key activates with no delay.
  if (a.contains("activation")) {
    const json& act = a.at("activation");
    if (act.is_string()) {
      require(act == "never", "activation must be \"never\" or {\"delayMs\": n}");
      app.activates = false;
    } else {
      app.activationDelayMs = act.value("delayMs", 0.0);
    }
  }
  // Kept as an id and not looked up, because applications are parsed before the nodes exist.
  app.focused = a.value("focused", "");
  model.applications.push_back(app);
}

}  // namespace

// Ids are not checked for duplicates while parsing, so the first node in list order wins. The
// pointer is good until the node list grows.
const Node* Model::nodeById(const std::string& id) const {
  for (const Node& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// Returns a pointer into the list, for changing the application in place; adding applications can
// invalidate it. Null when no application has the pid.
Application* Model::application(int pid) {
  for (Application& a : applications)
    if (a.pid == pid) return &a;
  return nullptr;
}

// The model is built locally and returned only when complete, so a failure leaves the caller with
// none and a message, never half a model. On success `error` is not touched.
std::optional<Model> parseScenario(const json& scenario, std::string& error) {
  try {
    require(scenario.is_object(), "a scenario must be a JSON object");
    Model model;
    if (scenario.contains("consents")) {
      const json& c = scenario.at("consents");
      // These defaults equal those of Consents, so an empty section means the same as an absent
      // one.
      model.consents.accessibility = c.value("accessibility", true);
      model.consents.screenRecording = c.value("screenRecording", true);
      model.consents.inputMonitoring = c.value("inputMonitoring", true);
      model.consents.speech = c.value("speech", 3);
      model.consents.speechOnPrompt = c.value("speechOnPrompt", 3);
      model.consents.accessibilityOnPrompt = c.value("accessibilityOnPrompt", false);
      model.consents.screenRecordingOnPrompt = c.value("screenRecordingOnPrompt", false);
    }
    for (const json& a : scenario.value("apps", json::array())) parseApplication(model, a);
    // The order in the scenario is kept, and it is the stacking order, front to back.
    for (const json& w : scenario.value("windows", json::array())) parseWindow(model, w);
    if (scenario.contains("frontmost") && !scenario.at("frontmost").is_null())
      model.frontmost = scenario.at("frontmost").get<int>();
    if (scenario.contains("cursor")) {
      // at() throws when a coordinate is missing, so a short cursor list is reported as an error.
      model.cursorX = scenario.at("cursor").at(0).get<double>();
      model.cursorY = scenario.at("cursor").at(1).get<double>();
    }
    for (const json& p : scenario.value("personInput", json::array())) {
      ScriptedPress press;
      press.afterMs = p.value("afterMs", 0.0);
      // tapDisabled is tested first, so a key or click in the same entry is ignored; likewise a
      // key wins over a click.
      if (p.value("tapDisabled", false)) {
        press.tapDisabled = true;
      } else if (p.contains("key")) {
        press.type = EventType::keyDown;
        press.keyCode = p.at("key").get<std::uint16_t>();
        press.flags = p.value("flags", std::uint64_t{0});
      } else if (p.contains("click")) {
        const std::string button = p.value("button", "left");
        require(button == "left" || button == "right" || button == "other", "button must be left, right or other");
        press.type = button == "left" ? EventType::leftMouseDown
                     : button == "right" ? EventType::rightMouseDown : EventType::otherMouseDown;
        // For example, {"click": [100, 200], "button": "right"} becomes a rightMouseDown at x 100,
        // y 200.
        press.location = Point{p.at("click").at(0).get<double>(), p.at("click").at(1).get<double>()};
      } else {
        throw ScenarioError("a person's press needs key, click or tapDisabled");
      }
      model.personInput.push_back(press);
    }
    for (const json& e : scenario.value("timeline", json::array())) {
      Effect effect = parseEffect(e);
      // No node performs a timeline effect, so an empty target has nothing to stand for and is
      // refused. This holds for "front" too, which needs an explicit "target" here.
      require(!effect.target.empty() && model.nodeById(effect.target), "a timeline effect needs a known target");
      model.timeline.push_back(std::move(effect));
    }
    model.windowListFails = scenario.value("windowListFails", false);
    model.eventsFail = scenario.value("eventsFail", false);
    if (scenario.contains("recognizer")) {
      const json& r = scenario.at("recognizer");
      require(r.is_object(), "recognizer must be an object");
      // The section's presence alone sets this, even when the section is empty.
      model.recognizer.present = true;
      if (r.contains("locales")) model.recognizer.locales = r.at("locales").get<std::vector<std::string>>();
      model.recognizer.available = r.value("available", true);
      model.recognizer.onDevice = r.value("onDevice", true);
      model.recognizer.result = r.value("result", json());
      const json& result = model.recognizer.result;
      // Null covers an absent result, which leaves recognition to the device. Checking the shape
      // now means that a bad result is reported on loading and not at the first recognition.
      require(result.is_null() || result == "never" || (result.is_object() && (result.contains("text") || result.contains("error"))),
              "a recognizer result must be {\"text\": ...}, {\"error\": ...} or \"never\"");
    }
    model.shareableContent = completion(scenario.value("shareableContent", "lists"), "lists");
    return model;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

// Lists and dictionaries are converted recursively with the same lookup. Missing parts or wrong
// types throw from the JSON library, and nothing is caught here.
Value toValue(const json& v, const std::function<Element(const std::string&)>& elementFor) {
  switch (v.type()) {
    case json::value_t::string:
      return Value(v.get<std::string>());
    case json::value_t::boolean:
      return Value(v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // The way a number is written decides its type: 5 becomes an integer and 5.0 a double.
      // {"double": 5} gives a double for a whole number.
      return Value(v.get<std::int64_t>());
    case json::value_t::number_float:
      return Value(v.get<double>());
    case json::value_t::array: {
      Value::List list;
      for (const json& item : v) list.push_back(toValue(item, elementFor));
      return Value(std::move(list));
    }
    case json::value_t::object: {
      // An object is a tagged value, and the first tag found in this order decides; other keys
      // beside it are ignored.
      if (v.contains("attributed")) return Value(AttributedString{v.at("attributed").get<std::string>()});
      if (v.contains("point")) return Value(Point{v.at("point").at(0).get<double>(), v.at("point").at(1).get<double>()});
      if (v.contains("size")) return Value(Size{v.at("size").at(0).get<double>(), v.at("size").at(1).get<double>()});
      if (v.contains("range"))
        return Value(Range{v.at("range").at(0).get<std::int64_t>(), v.at("range").at(1).get<std::int64_t>()});
      if (v.contains("url")) return Value(Url{v.at("url").get<std::string>()});
      if (v.contains("axError")) return Value(AXErrorValue{static_cast<AXError>(v.at("axError").get<int>())});
      // The id is passed on as it is; what an unknown one yields is up to elementFor.
      if (v.contains("element")) return Value(elementFor(v.at("element").get<std::string>()));
      if (v.contains("double")) return Value(v.at("double").get<double>());
      // A dictionary needs this wrapper, because its keys could otherwise be taken for tags:
      // {"url": "x"} is a URL, while {"dict": {"url": "x"}} is a dictionary with a string under
      // "url".
      if (v.contains("dict")) {
        Value::Dictionary d;
        for (const auto& [key, item] : v.at("dict").items()) d[key] = toValue(item, elementFor);
        return Value(std::move(d));
      }
      // An object without a known tag becomes an error value instead of throwing.
      return Value(AXErrorValue{AXError::failure});
    }
    default:
      // JSON null ends up here and reads as an attribute with no value.
      return Value(AXErrorValue{AXError::noValue});
  }
}

}  // namespace vanu::platform::sim
