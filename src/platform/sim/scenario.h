// The model of a simulated desktop and its loading from a JSON scenario
// (the format is described in docs/sim-desktop.md). The model is plain data;
// the simulated services guard it with their own lock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/value.h"
#include "platform/window_server.h"

namespace vanu::platform::sim {

// What an action or a key does to the model. `target` is a node id; empty
// means the node the action was performed on.
struct Effect {
  enum class Kind { set, toggle, focus, show, hide, front, close };
  Kind kind = Kind::set;
  std::string target;
  std::string attribute;  // set, toggle
  nlohmann::json value;   // set: the new value in the scenario's value notation
  double afterMs = 0;     // the effect happens this long after the action, on the helper's clock
};

// A node's attribute values: few per node and read far more often than
// written, so a flat list searched in place beats a tree of strings.
class AttributeMap {
 public:
  const Value* find(std::string_view name) const {
    for (const auto& [key, value] : entries_)
      if (key.size() == name.size() && key == name) return &value;
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void set(const std::string& name, Value value) {
    for (auto& [key, existing] : entries_)
      if (key == name) {
        existing = std::move(value);
        return;
      }
    entries_.emplace_back(name, std::move(value));
  }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
};

// One accessibility element of a window's tree.
struct Node {
  int index = -1;            // position in Model::nodes
  std::string id;            // the scenario's id, or "#<index>"
  int parent = -1;           // node index, -1 for a window root
  int window = -1;           // index into Model::windows
  std::vector<int> children; // node indices, in child order
  bool hidden = false;       // left out of the parent's "AXChildren" until shown
  std::map<std::string, nlohmann::json> attributes;  // as the scenario gives them
  AttributeMap values;                               // the same, converted when the desktop is built
  std::map<std::string, int> failingAttributes;     // attribute -> error code on read
  std::vector<std::string> actions;
  std::set<std::string> settable;
  std::map<std::string, int> actionResults;  // action -> error code instead of success
  std::map<std::string, std::vector<Effect>> effects;  // action -> what it does
  std::optional<bool> reportsWindowNumber;  // windows only; default true
  // Text editing: which key events reach the element while it has its
  // application's focus: "any" (also events posted to its process), "front"
  // (only the hardware stream, while its application is in front), "none".
  std::string keys = "none";
  bool ignoresValue = false;  // "AXValue" writes succeed but change nothing
  // Whether the application says the element and what is below it lie
  // out of view (as a browser's page does); none when it does not say.
  std::optional<bool> outOfView;
  // A key press that would leave more characters than this changes nothing.
  std::optional<std::int64_t> maxLength;
  // Steppers: "AXIncrement" and "AXDecrement" move "AXValue" by `step`,
  // held within `min` and `max`.
  std::optional<double> step;
  std::optional<double> min;
  std::optional<double> max;
};

// How a screen-capture request completes: with its result, with an error,
// never, or with neither a result nor an error.
enum class Completion { normal, fails, never, empty };

struct Window {
  std::uint32_t number = 0;
  int pid = 0;
  int layer = 0;
  std::optional<double> alpha = 1.0;
  double x = 0, y = 0, width = 0, height = 0;
  bool onScreen = true;
  std::optional<std::string> name;
  std::optional<std::string> ownerName;
  double scale = 1.0;
  bool desktopElement = false;
  bool listedInApplication = true;   // among the application's "AXWindows"
  std::optional<std::uint64_t> remoteId;  // reachable through a remote token
  bool shareable = true;
  Completion capture = Completion::normal;
  bool closed = false;  // gone from the window list and from accessibility
  nlohmann::json overrides = nlohmann::json::object();  // raw description keys
  std::vector<std::string> omitted;                      // description keys left out
  int root = -1;  // node index of the window element, -1 without a tree
};

struct Application {
  int pid = 0;
  std::optional<std::string> bundleId;
  std::optional<std::string> name;
  int policy = 0;
  std::optional<std::string> bundleURL;
  bool running = true;          // has a running-application record
  bool activates = true;        // comes forward when asked
  double activationDelayMs = 0;
  std::string focused;          // node id of its focused element
  std::map<std::string, Value> attributes;  // values set on the application element
};

// A press of the person's, delivered to the event tap `afterMs` after the
// tap is first enabled (or the system switching the tap off).
struct ScriptedPress {
  double afterMs = 0;
  bool tapDisabled = false;
  EventType type = EventType::keyDown;
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  Point location;
};

struct Consents {
  bool accessibility = true;
  bool screenRecording = true;
  bool inputMonitoring = true;
  int speech = 3;
  int speechOnPrompt = 3;  // the state the person chooses when asked
  bool accessibilityOnPrompt = false;    // granted when the person is asked
  bool screenRecordingOnPrompt = false;
};

// The speech recogniser. Without a `recognizer` section the device's own
// recogniser serves; with one, these override it.
struct SpeechRecognizer {
  bool present = false;                       // a section was given
  std::optional<std::vector<std::string>> locales;  // the locales it has; absent: the device's
  bool available = true;
  bool onDevice = true;
  // Absent: the device recognises the file. Otherwise a canned outcome:
  // {"text": T} a final result, {"error": CODE, "description": D}, "never".
  nlohmann::json result;
};

struct Model {
  Consents consents;
  SpeechRecognizer recognizer;
  std::vector<Application> applications;
  std::vector<Window> windows;  // front to back
  std::vector<Node> nodes;
  std::optional<int> frontmost;  // pid
  double cursorX = 0, cursorY = 0;
  std::vector<ScriptedPress> personInput;
  // What the applications do by themselves, each effect `afterMs` after
  // the desktop starts (a chart that moves on to the next patient).
  std::vector<Effect> timeline;
  bool windowListFails = false;
  bool eventsFail = false;
  Completion shareableContent = Completion::normal;

  const Node* nodeById(const std::string& id) const;
  Application* application(int pid);
};

// Parses a scenario. On a malformed scenario returns none and says why in
// `error`.
std::optional<Model> parseScenario(const nlohmann::json& scenario, std::string& error);

// A scenario value (a JSON value in the notation of docs/sim-desktop.md) as a
// platform value; element references are resolved through `elementFor`.
Value toValue(const nlohmann::json& v, const std::function<Element(const std::string&)>& elementFor);

}  // namespace vanu::platform::sim
