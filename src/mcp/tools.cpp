/*
 * Holds the table of tools offered to a client and translates between their arguments and replies
 * and the helper's line protocol. Each entry pairs a tool name with a command, fixed request
 * fields and a published definition, and the published input schema also drives the checking and
 * conversion of arguments. A call goes through toolNamed, argumentError and requestFor in that
 * order, because requestFor converts numbers on the strength of the earlier check. Replies pass
 * through contentFor and structuredFor, which write text for the model and keep picture data out
 * of the structured part. The table is built once and never changed, so threads can share it.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace vanu::mcp {

using nlohmann::json;

namespace {

// The bounds are enforced by argumentError as well as published. They also keep the cast to a
// 64-bit integer in requestFor in range, so an integer argument should be declared through this
// function.
json integer(const char* description, std::int64_t minimum, std::int64_t maximum) {
  return json{{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}, {"description", description}};
}
// Sets no length limit, so an empty string passes the argument check.
json text(const char* description) { return json{{"type", "string"}, {"description", description}}; }
json number(const char* description) { return json{{"type", "number"}, {"description", description}}; }

// Process ids are positive 32-bit numbers, window numbers unsigned 32-bit.
const json PID = integer("Process id of the application, from list_windows.", 1, 2147483647);
const json WINDOW = integer("Window number, from list_windows.", 0, 4294967295);
const json ELEMENT_ID = text("The element's id from the latest snapshot of this application, such as \"n12\".");
const json ELEMENT_PATH = text("The element's path from the latest snapshot, such as \"2.7.1\"; checked against the id.");
// Every tool that acts takes the texts that bind it to one patient.
const json EXPECT = {{"type", "array"},
                     {"items", {{"type", "string"}}},
                     {"description", "Texts the window must show right now for the action to go ahead, such as the "
                                     "patient's name and record number (\"Okafor, Adaeze\", \"0048213\"): pass them "
                                     "with every action that writes. Matched as words, case and spacing aside."}};

// Also used for nested objects, such as until in wait_for. The required key is left out when
// nothing is required.
json object(json properties, std::vector<std::string> required = {}) {
  json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

// Every result carries `ok`; the rest is described loosely, as the
// commands may add fields.
json result(json properties = json::object()) {
  // Set after the caller's properties, so it replaces an ok given there. Being the one required
  // field, it lets a reply that lacks the other declared fields still fit the schema.
  properties["ok"] = json{{"type", "boolean"}};
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"ok"}}};
}

// These are advice to the client; neither the argument check nor the request building looks at
// them.
json hints(bool readOnly, bool destructive, bool idempotent) {
  return json{{"readOnlyHint", readOnly},
              {"destructiveHint", destructive},
              {"idempotentHint", idempotent},
              {"openWorldHint", false}};
}

Tool tool(std::string name, std::string cmd, json fixed, const char* title, const char* description, json input,
          json output, json annotations) {
  // The title is published twice, inside the annotations and beside the name.
  annotations["title"] = title;
  // The name is copied here because the return below moves the original into the Tool; moving it
  // here would leave the Tool nameless.
  json definition = {{"name", name},
                     {"title", title},
                     {"description", description},
                     {"inputSchema", std::move(input)},
                     {"annotations", std::move(annotations)}};
  // A null output means that no output schema is published, rather than a schema of null.
  if (!output.is_null()) definition["outputSchema"] = std::move(output);
  return Tool{std::move(name), std::move(cmd), std::move(fixed), std::move(definition)};
}

// The order here is the order in which tools/list shows the tools. Names must be unique, since
// toolNamed stops at the first match. Some names are also compared as strings, in contentFor,
// structuredFor and the server, so a rename has to be made there too.
std::vector<Tool> makeTools() {
  // A loose schema for a list of objects, which also serves for snapshot elements and recorded
  // steps.
  const json windowList = {{"type", "array"}, {"items", {{"type", "object"}}}};
  // The shared arguments of the tools that act on a control. Those tools require pid and windowId
  // but not elementId or elementPath, so a call without an element passes the argument check and
  // is left to the command.
  const json element = {{"pid", PID},
                        {"windowId", WINDOW},
                        {"elementId", ELEMENT_ID},
                        {"elementPath", ELEMENT_PATH},
                        {"expect", EXPECT}};
  // Takes the base by value, so adding a text property for one tool leaves the shared element set
  // unchanged for the next.
  auto with = [](json base, const char* key, json schema) {
    base[key] = std::move(schema);
    return base;
  };
  const json performed = result({{"method", {{"type", "string"}}}, {"error", {{"type", "string"}}}});
  std::vector<Tool> list;
  list.push_back(tool("list_windows", "listWindows", json::object(), "List windows",
                      "Lists the application windows on screen that can be read and acted on, front to back, each "
                      "with its process id (pid), window number (windowId), application name, title, bounds and "
                      "whether it is on screen. Start here to find the window to work in.",
                      object(json::object()),
                      result({{"windows", windowList},
                              {"accessibility", {{"type", "boolean"}}},
                              {"screenRecording", {{"type", "boolean"}}}}),
                      hints(true, false, true)));
  list.push_back(tool("window_info", "windowInfo", json::object(), "Window facts",
                      "Tells whether a window still exists, whether it is on screen and in front, its owner's pid "
                      "and its bounds.",
                      object({{"windowId", WINDOW}}, {"windowId"}),
                      result({{"exists", {{"type", "boolean"}}}, {"pid", {{"type", "integer"}}}}),
                      hints(true, false, true)));
  // The reply may hold more than the output schema names: renderSnapshot also prints a url when
  // there is one.
  list.push_back(tool("snapshot", "snapshot", json::object(), "Read a window",
                      "Reads one window as a bounded list of controls, each with an id (n1, n2, ...), a role, a "
                      "name, its value, its choices and a context line, plus the window's visible text. Password "
                      "fields are never listed. Ids stay valid until the next snapshot of the same application; "
                      "take a new snapshot after acting to see the result. Actions in the window go ahead only while "
                      "it shows the chart (patient) this snapshot read: when one is refused because the chart "
                      "changed, read the window again. With changes: true it also tells what "
                      "was added, removed or changed since this window's previous snapshot, and lists only those "
                      "(and elements whose id moved), so that a long window need not be read again in full.",
                      object({{"pid", PID},
                              {"windowId", WINDOW},
                              {"changes", {{"type", "boolean"},
                                           {"description", "Tell what changed since the previous snapshot of this "
                                                           "window."}}},
                              {"find", text("List only the controls whose name, value or context holds this text "
                                            "(\"Refill Atorvastatin\", \"Sign & Send\"), from the whole window, "
                                            "however long: to act on what lies beyond a snapshot's 250 controls "
                                            "without scrolling.")}},
                             {"pid", "windowId"}),
                      result({{"elements", windowList},
                              {"text", {{"type", "string"}}},
                              {"title", {{"type", "string"}}},
                              {"changes", {{"type", "object"}}}}),
                      hints(true, false, true)));
  // argumentError looks at top-level arguments, so it checks that until is an object and the
  // members travel to the command as given. A timeoutMs of 60000 passes too, because the bound
  // here is the 32-bit one; the 30 000 limit is not applied in this table.
  list.push_back(tool("wait_for", "waitFor", json::object(), "Wait for the window",
                      "Waits until the window shows what you expect, reading it again and again (every 0.1 s, "
                      "slowing to every 0.5 s), instead of taking snapshots yourself: until.name (with role or "
                      "value) an element of that name is there, or with gone: true no longer there; without role "
                      "or value a line of the window's text counts too; until.title the window's title contains "
                      "the text; until.closed: true the window is gone. All conditions given must hold. Answers "
                      "with the matching element (its id is valid: this read becomes the latest snapshot) and "
                      "elapsedMs, or the error \"timeout\" after timeoutMs (10 000 unless given, at most 30 000).",
                      object({{"pid", PID},
                              {"windowId", WINDOW},
                              {"until", object({{"name", text("An element's name, or a phrase of the window's text.")},
                                                {"role", text("The element's role, as snapshots give it: button, "
                                                              "textfield, checkbox, ...")},
                                                {"value", text("The value the element holds.")},
                                                {"gone", {{"type", "boolean"},
                                                          {"description", "Wait until no such element is there."}}},
                                                {"title", text("Text the window's title contains.")},
                                                {"closed", {{"type", "boolean"},
                                                            {"description", "Wait until the window is gone."}}}})},
                              {"timeoutMs", integer("How long to wait, in milliseconds; at most 30 000 are waited.", 0,
                                                    2147483647)}},
                             {"pid", "windowId", "until"}),
                      result({{"element", {{"type", "object"}}}, {"elapsedMs", {{"type", "integer"}}}}),
                      hints(true, false, true)));
  // The tools that share the perform command are told apart by the fixed action field. None of
  // them declares an argument called action, so one sent by a client is dropped by requestFor and
  // cannot replace the fixed value.
  list.push_back(tool("click", "perform", {{"action", "click"}}, "Press a control",
                      "Presses a control from the latest snapshot, named by its elementId (and elementPath): through "
                      "accessibility where it can, else with a real click when nothing covers it. A named button is "
                      "pressed even when it commits something (Save, Sign, Send), so name it only when that is meant.",
                      object(element, {"pid", "windowId"}), performed, hints(false, true, false)));
  // x and y have no bounds in the schema, so negative and fractional points pass the argument
  // check and reach the command as numbers.
  list.push_back(tool("click_at", "perform", {{"action", "clickAt"}}, "Click a point",
                      "Clicks the point x, y (points from the window's top-left corner). Refused when the point is a "
                      "button that commits something (Save, Sign, Send, ...): such buttons are pressed only by name "
                      "with the click tool.",
                      object({{"pid", PID},
                              {"windowId", WINDOW},
                              {"x", number("Points from the window's left edge.")},
                              {"y", number("Points from the window's top edge.")},
                              {"expect", EXPECT}},
                             {"pid", "windowId", "x", "y"}),
                      performed, hints(false, true, false)));
  // A dropped text would clear the field, so it is required; a number
  // stands for its digits.
  list.push_back(tool("type", "perform", {{"action", "type"}}, "Type into a field",
                      "Replaces the content of a text field with text (an empty text clears it), or steps a number "
                      "field to the number, and confirms the field shows it. Never types into a password field.",
                      object(with(element, "text",
                                  {{"type", {"string", "number"}},
                                   {"description", "The text the field should hold; a number is typed as its digits."}}),
                             {"pid", "windowId", "text"}),
                      performed, hints(false, true, true)));
  // Unlike in the type tool, text is declared as a string alone, so a bare number is refused by
  // argumentError instead of being turned into digits.
  list.push_back(tool("select", "perform", {{"action", "select"}}, "Choose from a list",
                      "Sets a pop-up menu, combo box or menu button to the choice named by text (matched loosely: "
                      "case, spacing and word order aside), or presses a radio button, check box or menu item.",
                      object(with(element, "text", text("The wanted choice.")), {"pid", "windowId", "text"}), performed,
                      hints(false, false, true)));
  // The enum is compared exactly, so "Return" with a capital is refused with the list of accepted
  // names.
  list.push_back(tool("key", "perform", {{"action", "key"}}, "Press a key",
                      "Presses one named key in the application: return, tab, escape, up or down. When the "
                      "application is in the background the key goes to it without bringing it forward.",
                      object({{"pid", PID},
                              {"windowId", WINDOW},
                              {"text", {{"type", "string"},
                                        {"enum", {"return", "tab", "escape", "up", "down"}},
                                        {"description", "The key's name."}}},
                              {"expect", EXPECT}},
                             {"pid", "windowId", "text"}),
                      performed, hints(false, true, false)));
  // Not idempotent, because a repeated call without an element scrolls the window further.
  list.push_back(tool("scroll", "perform", {{"action", "scroll"}}, "Scroll",
                      "Scrolls a control from the latest snapshot into view, or, without one, scrolls the whole "
                      "window down by about half its height.",
                      object(element, {"pid", "windowId"}), performed, hints(false, false, false)));
  list.push_back(tool("wait", "perform", {{"action", "wait"}}, "Wait",
                      "Waits 0.7 seconds for the application to settle, when the window is still open.",
                      object({{"pid", PID}, {"windowId", WINDOW}}, {"pid", "windowId"}), performed,
                      hints(true, false, true)));
  list.push_back(tool("focus_app", "focusApp", json::object(), "Bring forward",
                      "Brings the application (and the window, when windowId is given) to the front.",
                      object({{"pid", PID}, {"windowId", WINDOW}}, {"pid"}),
                      result({{"frontmost", {{"type", "boolean"}}}}), hints(false, false, true)));
  list.push_back(tool("release", "release", json::object(), "Release an application",
                      "Forgets the latest snapshot of the application and gives up what was switched on to read "
                      "it. Use when done with an application.",
                      object({{"pid", PID}}, {"pid"}), result(), hints(false, false, true)));
  // The output schema names no picture, because structuredFor takes the jpeg field out of the
  // structured reply and contentFor sends it as an image item.
  list.push_back(tool("screenshot", "screenshot", json::object(), "Picture of a window",
                      "Takes a picture of one window as a JPEG image no wider than maxWidth pixels (1024 when not "
                      "given; never enlarged). With marks: true each control is outlined and labelled with its id "
                      "(n1, n2, ...) from a snapshot taken with the picture, which becomes the latest snapshot: act "
                      "on what you see by those ids. marks gives each box in the picture's pixels.",
                      object({{"windowId", WINDOW},
                              {"maxWidth", integer("Largest width in pixels.", 1, 100000)},
                              {"marks", {{"type", "boolean"},
                                         {"description", "Outline each control and label it with its id."}}}},
                             {"windowId"}),
                      result({{"width", {{"type", "integer"}}},
                              {"height", {{"type", "integer"}}},
                              {"marks", {{"type", "array"}, {"items", {{"type", "object"}}}}}}),
                      hints(true, false, true)));
  // The default locale is only described here: when the argument is absent, the request has no
  // locale field.
  list.push_back(tool("transcribe", "transcribe", json::object(), "Transcribe a recording",
                      "Turns a recorded speech file (WAV, FLAC, Ogg, MP3, M4A) into text on this device.",
                      object({{"path", text("The audio file's path.")},
                              {"locale", text("The language, such as \"en-US\" (the default).")}},
                             {"path"}),
                      result({{"text", {{"type", "string"}}}, {"onDevice", {{"type", "boolean"}}}}),
                      hints(true, false, true)));
  list.push_back(tool("permissions", "permissions", json::object(), "Permissions",
                      "Tells which permissions the helper has: accessibility (reading and acting), screen recording "
                      "(pictures) and input monitoring (noticing the person's own keyboard and mouse).",
                      object(json::object()),
                      result({{"accessibility", {{"type", "boolean"}}},
                              {"screenRecording", {{"type", "boolean"}}},
                              {"inputMonitoring", {{"type", "boolean"}}}}),
                      hints(true, false, true)));
  // The empty command marks a tool without a request to route: the server's callTool answers it at
  // once from its own watch state. The seconds are null until a first input has been noted, hence
  // the two types.
  list.push_back(tool("person_status", "", json::object(), "Is the person busy",
                      "Tells whether the person is using the keyboard or mouse right now and how many seconds ago "
                      "they last pressed a key or button, so that you can hold back while a human works. Actions "
                      "that need the real keyboard or pointer already wait for the person to pause.",
                      object(json::object()),
                      result({{"watching", {{"type", "boolean"}}},
                              {"active", {{"type", "boolean"}}},
                              {"secondsSinceLastInput", {{"type", {"number", "null"}}}}}),
                      hints(true, false, false)));
  // Start and stop are one command with on set to true or false. The server also goes by the two
  // tool names: it empties its list of steps when start_recording is called and adds the list to a
  // successful stop_recording reply.
  list.push_back(tool("start_recording", "record", {{"on", true}}, "Start recording",
                      "Starts recording a person's demonstration in the application: each click and key becomes a "
                      "described step (never the typed characters). Stop with stop_recording to get the steps.",
                      object({{"pid", PID}}, {"pid"}), result({{"recording", {{"type", "boolean"}}}}),
                      hints(false, false, false)));
  list.push_back(tool("stop_recording", "record", {{"on", false}}, "Stop recording",
                      "Stops the recording and returns the steps recorded since start_recording: clicks with the "
                      "control's role, name and context, focus changes, typing and Return, never typed characters.",
                      object(json::object()),
                      result({{"recording", {{"type", "boolean"}}}, {"steps", windowList}}),
                      hints(false, false, false)));
  return list;
}

}  // namespace

const std::vector<Tool>& tools() {
  // Built on the first call, which C++ makes happen once even when threads race for it. The list
  // is not modified afterwards, so pointers from toolNamed stay valid. makeTools reads the
  // constants above, so the first call must come after this file's globals are initialised.
  static const std::vector<Tool> list = makeTools();
  return list;
}

// Matches the exact name and returns null for an unknown one, which callers must check when the
// name comes from a client.
const Tool* toolNamed(const std::string& name) {
  for (const Tool& t : tools())
    if (t.name == name) return &t;
  return nullptr;
}

namespace {

// Whether `value` is of the JSON Schema type named `type`. An integer
// written with a fraction of zero (5.0) counts as one, as the schema
// language says.
bool ofType(const json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  // Infinity needs the finite check, since it equals its own truncation. 5.5 fails because it
  // truncates to 5.
  if (type == "integer")
    return value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()) &&
                                         std::trunc(value.get<double>()) == value.get<double>());
  // A type name not listed above matches no value, so an argument declared with it would be
  // refused whatever the client sent.
  return false;
}

// Whether a schema's `type` (one name or a list of them) names `name`.
bool allows(const json& type, const char* name) {
  return type == name || (type.is_array() && std::find(type.begin(), type.end(), name) != type.end());
}

// Puts a schema type into words for an error message: ["string", "number"] becomes "a string or a
// number".
std::string typeWords(const json& type) {
  auto word = [](const std::string& t) { return t == "integer" ? std::string("an integer") : "a " + t; };
  if (type.is_string()) return word(type);
  std::string out;
  for (size_t i = 0; i < type.size(); ++i) out += (i ? " or " : "") + word(type[i]);
  return out;
}

}  // namespace

// Reports the first problem found, or nothing when the arguments fit. Missing arguments come
// first; then each declared one that was given is checked for type, enum and range. Arguments the
// schema does not declare are not reported, as requestFor leaves them out.
std::optional<std::string> argumentError(const Tool& tool, const json& arguments) {
  const json& schema = tool.definition["inputSchema"];
  // Tests presence alone. A required argument given as null passes here and fails the type check
  // below, with a message ending in "not null."
  for (const json& name : schema.value("required", json::array()))
    if (!arguments.contains(name.get<std::string>()))
      return "The argument \"" + name.get<std::string>() + "\" is required.";
  for (const auto& [key, rule] : schema["properties"].items()) {
    const auto given = arguments.find(key);
    if (given == arguments.end()) continue;
    // Each property rule must have a type: on a const object, operator[] with a missing key is
    // undefined behaviour, not an error.
    const json& type = rule["type"];
    bool typed = false;
    // A single type name is wrapped in an array so that one loop serves both forms; matching one
    // of the names is enough.
    for (const json& t : type.is_array() ? type : json::array({type})) typed = typed || ofType(*given, t);
    const std::string named = "The argument \"" + key + "\" ";
    if (!typed) return named + "must be " + typeWords(type) + ", not " + given->dump() + ".";
    if (rule.contains("enum") && std::find(rule["enum"].begin(), rule["enum"].end(), *given) == rule["enum"].end())
      return named + "must be one of " + rule["enum"].dump() + ".";
    // Rules without bounds skip both comparisons, as for a number given to the type tool. A pid of
    // 0 yields: The argument "pid" must be at least 1.
    if (given->is_number()) {
      // Comparing as doubles is exact for the bounds in use, which stay within 32 bits, far below
      // the 2^53 where doubles begin to skip integers. A value like 1e300 counts as an integer by
      // type and is stopped here by the maximum.
      const double v = given->get<double>();
      if (rule.contains("minimum") && v < rule["minimum"].get<double>())
        return named + "must be at least " + json(rule["minimum"].get<std::int64_t>()).dump() + ".";
      if (rule.contains("maximum") && v > rule["maximum"].get<double>())
        return named + "must be at most " + json(rule["maximum"].get<std::int64_t>()).dump() + ".";
    }
  }
  return std::nullopt;
}

// Expects arguments that argumentError has accepted. It starts from the tool's fixed fields, adds
// the command, then copies the declared arguments that were given; one left out stays out, so
// defaults named in the descriptions are not filled in here. The caller adds the request id.
json requestFor(const Tool& tool, const json& arguments) {
  json request = tool.fixed;
  request["cmd"] = tool.cmd;
  const json& declared = tool.definition["inputSchema"]["properties"];
  if (arguments.is_object())
    for (const auto& [key, value] : arguments.items()) {
      // Keeps unknown keys out of the line protocol, where a client's own cmd would otherwise
      // overwrite the one set above.
      if (!declared.contains(key)) continue;
      const json& type = declared[key]["type"];
      // Sends 5.0 as 5. The cast loses nothing, because the argument check has established that
      // the value is whole and within its bounds.
      if (type == "integer" && value.is_number_float())
        request[key] = static_cast<std::int64_t>(value.get<double>());
      else if (allows(type, "string") && value.is_number())
        request[key] = value.dump();  // the number's shortest digits: 7.4, 120
      else
        request[key] = value;
    }
  return request;
}

json structuredFor(const Tool& tool, const json& reply) {
  // The picture goes once, as the image item: as text it would reach a
  // model that reads structured content as some 50 000 characters.
  if (tool.name != "screenshot") return reply;
  // Works on a copy, since contentFor still takes the picture from the original reply.
  json facts = reply;
  facts.erase("jpeg");
  return facts;
}

namespace {

// Writes one control on one line, for example: n3 textfield "Dose" value="5". Dumping the name as
// JSON escapes quotes and line breaks, so a name cannot spread over several lines. The id, role
// and name must be strings when present, since value() throws on another type.
std::string elementLine(const json& e) {
  std::string out = e.value("id", "") + " " + e.value("role", "") + " " + json(e.value("name", "")).dump();
  if (e.contains("value")) out += " value=" + e["value"].dump();
  if (e.contains("options")) out += " options=" + e["options"].dump();
  if (e.contains("context")) out += " context=" + e["context"].dump();
  return out;
}

// The changes first, then the elements a reader of the previous snapshot
// does not know by their ids: the added, the changed and the renumbered;
// the rest are counted, as they stand as they were.
std::string renderChanges(const json& elements, const json& changes) {
  // The lists differ in shape: added holds ids, removed and changed hold objects, and renumbered
  // maps a new id to the earlier one. An absent list counts as empty.
  const json added = changes.value("added", json::array());
  const json removed = changes.value("removed", json::array());
  const json changed = changes.value("changed", json::array());
  const json renumbered = changes.value("renumbered", json::object());
  std::map<std::string, const json*> byId;
  // The map points into elements, which must stay unmodified while it is used. If an id occurs
  // twice, the later element wins.
  for (const json& e : elements) byId[e.value("id", "")] = &e;
  // Falls back to the bare id when the reply lists no element for it.
  auto line = [&](const json& id) { return byId.contains(id) ? elementLine(*byId[id]) : id.get<std::string>(); };

  std::string out = "Changes since the last snapshot: " + std::to_string(added.size()) + " added, " +
                    std::to_string(removed.size()) + " removed, " + std::to_string(changed.size()) + " changed, " +
                    std::to_string(changes.value("unchanged", 0)) + " unchanged.\n";
  for (const json& id : added) out += "+ " + line(id) + "\n";
  // A removed control is no longer among the elements, so its line is built from the facts in the
  // change record and gives the path it had instead of an id.
  for (const json& r : removed) {
    out += "- " + r.value("role", "") + " " + json(r.value("name", "")).dump();
    if (r.contains("context")) out += " context=" + r["context"].dump();
    out += " (was at " + r.value("path", "") + ")\n";
  }
  // Collects the ids already printed, so that the last pass neither repeats nor counts them.
  std::set<std::string> told;
  // A dose field that went from 5 to 10 and from n3 to n4 reads: ~ n4 textfield "Dose" value="10"
  // (was value="5", id n3).
  for (const json& c : changed) {
    const std::string id = c.value("id", "");
    told.insert(id);
    out += "~ " + line(id) + " (was";
    // Kept in a named variable because items() refers to the object it is called on; a temporary
    // would be gone before the loop ran.
    const json earlier = c.value("was", json::object());
    for (const auto& [key, was] : earlier.items()) out += " " + key + "=" + was.dump();
    if (renumbered.contains(id)) out += ", id " + renumbered[id].get<std::string>();
    out += ")\n";
  }
  size_t same = 0;
  std::string moved;
  // Has to come before the loop below, or added elements would be counted as unchanged.
  for (const json& id : added) told.insert(id);
  // Sorts what is left. A renumbered element gets its full line, because the id the reader knows
  // no longer names it; the others are just counted. With five elements, of which one is added,
  // one changed and one renumbered, the count is 2.
  for (const json& e : elements) {
    const std::string id = e.value("id", "");
    if (told.contains(id)) continue;
    if (renumbered.contains(id))
      moved += "  " + elementLine(e) + " (was " + renumbered[id].get<std::string>() + ")\n";
    else
      ++same;
  }
  if (!moved.empty()) out += "Unchanged, with new ids:\n" + moved;
  // This is the tally of listed elements, whereas the unchanged figure in the first line is taken
  // from the reply.
  if (same) out += std::to_string(same) + " more unchanged, with the ids they had.\n";
  return out;
}

}  // namespace

// Puts the window's title and address first, then its controls or changes, then its visible text.
// A title, url or text that is absent or not a string is skipped without an error.
std::string renderSnapshot(const json& reply) {
  std::string out;
  if (const auto title = reply.find("title"); title != reply.end() && title->is_string())
    out += "Window: " + title->get<std::string>() + "\n";
  if (const auto url = reply.find("url"); url != reply.end() && url->is_string()) out += "Address: " + url->get<std::string>() + "\n";
  const json elements = reply.value("elements", json::array());
  // A changes object selects the shorter account; without one, each element gets its line.
  if (const auto changes = reply.find("changes"); changes != reply.end() && changes->is_object())
    out += renderChanges(elements, *changes);
  else
    for (const json& e : elements) out += elementLine(e) + "\n";
  // The heading is left out along with an empty text.
  if (const auto text = reply.find("text"); text != reply.end() && text->is_string() && !text->get<std::string>().empty())
    out += "\nWindow text:\n" + text->get<std::string>() + "\n";
  return out;
}

// Builds the content items of a successful result. A snapshot gets two text items, the readable
// rendering and then the whole reply as JSON. A screenshot gets the image and then its facts.
// Other replies, including a screenshot reply without a jpeg field, get the JSON alone.
json contentFor(const Tool& tool, const json& reply) {
  json content = json::array();
  if (tool.name == "snapshot") content.push_back({{"type", "text"}, {"text", renderSnapshot(reply)}});
  if (tool.name == "screenshot" && reply.contains("jpeg")) {
    // The jpeg value is passed on as it stands in the reply; no encoding is done here.
    content.push_back({{"type", "image"}, {"data", reply["jpeg"]}, {"mimeType", "image/jpeg"}});
    // Uses the same stripped copy as the structured content, so the picture data does not appear a
    // second time as text.
    const json facts = structuredFor(tool, reply);
    content.push_back({{"type", "text"}, {"text", facts.dump(-1, ' ', false, json::error_handler_t::replace)}});
    return content;
  }
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD, where the default
  // handler would throw and the call would lose its answer. Other non-ASCII characters are written
  // unescaped.
  content.push_back({{"type", "text"}, {"text", reply.dump(-1, ' ', false, json::error_handler_t::replace)}});
  return content;
}

}  // namespace vanu::mcp
