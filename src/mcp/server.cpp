#include "mcp/server.h"

#include <chrono>
#include <utility>

#include "core/context.h"
#include "input/focus.h"
#include "mcp/tools.h"

namespace vanu::mcp {

using nlohmann::json;

namespace {

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// The helper's own requests, whose replies no client waits for.
const char* const WATCH_REQUEST = "mcp-watch";

json error(const json& id, int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json response(const json& id, json result) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

// MCP forbids null ids, which JSON-RPC allowed.
bool isId(const json& id) { return id.is_string() || id.is_number(); }

// The id an error about `message` carries: its own when usable, else null.
json idOf(const json& message) {
  return message.is_object() && message.contains("id") && isId(message["id"]) ? message["id"] : json(nullptr);
}

// A message from the client that answers something: it has no method,
// and the server sent no request that it could answer, so it is dropped.
bool isResponse(const json& message) {
  return message.is_object() && !message.contains("method") && (message.contains("result") || message.contains("error"));
}

}  // namespace

// The answers of one batch, in the order of its messages, sent as one
// array once the last has come; notifications leave their places empty.
struct Server::Batch {
  std::vector<json> answers;
  size_t awaited = 0;
};

Server::Server(Context& ctx, Router& router, Channel& out) : ctx_(ctx), router_(router), out_(out) {
  ctx_.channel.divert([this](const json& message) { onHelperMessage(message); });
}

void Server::readMessages(int fd) {
  forEachLine(fd, [this](std::string_view line) { handleLine(line); });
}

void Server::handleLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  const std::optional<json> parsed = parseLine(line);
  if (!parsed) {
    out_.emit(error(nullptr, PARSE_ERROR, "Parse error"));
    return;
  }
  const json& message = *parsed;
  if (!message.is_array()) {
    if (auto answered = answerSafely(message, nullptr, 0)) out_.emit(*answered);
    return;
  }
  // Batches belong to one revision of the protocol only.
  {
    std::lock_guard lock(mutex_);
    if (version_ != "2025-03-26" || message.empty()) {
      out_.emit(error(nullptr, INVALID_REQUEST,
                      message.empty() ? "Invalid Request: an empty batch" : "Invalid Request: batches are not supported"));
      return;
    }
  }
  auto batch = std::make_shared<Batch>();
  batch->answers.resize(message.size());
  batch->awaited = 1;  // held until every member has been seen
  for (size_t slot = 0; slot < message.size(); ++slot)
    if (auto answered = answerSafely(message[slot], batch, slot)) {
      std::lock_guard lock(mutex_);
      batch->answers[slot] = std::move(*answered);
    }
  deliver(nullptr, batch, 0);
}

std::optional<json> Server::answerSafely(const json& message, const std::shared_ptr<Batch>& batch, size_t slot) {
  try {
    return answer(message, batch, slot);
  } catch (const json::exception&) {
    // A shape no check foresaw still costs one error, never the session.
    return error(idOf(message), INVALID_REQUEST, "Invalid Request");
  }
}

std::optional<json> Server::answer(const json& message, const std::shared_ptr<Batch>& batch, size_t slot) {
  if (isResponse(message)) return std::nullopt;
  const auto jsonrpc = message.is_object() ? message.find("jsonrpc") : message.end();
  const bool wellFormed = message.is_object() && jsonrpc != message.end() && *jsonrpc == "2.0" &&
                          message.contains("method") && message["method"].is_string() &&
                          (!message.contains("id") || isId(message["id"]));
  if (!wellFormed)
    return error(idOf(message), INVALID_REQUEST,
                 message.is_object() && message.contains("id") && message["id"].is_null()
                     ? "Invalid Request: the id must be a string or a number"
                     : "Invalid Request");
  const std::string method = message["method"];
  const json params = message.value("params", json::object());
  if (!message.contains("id")) {
    // Notifications are never answered.
    if (method == "notifications/initialized") {
      bool start = false;
      {
        std::lock_guard lock(mutex_);
        start = initialized_ && !watching_;
      }
      // The person's presses are watched from the start, so that
      // person_status knows them and actions wait for the person's pauses.
      if (start) router_.route(json{{"cmd", "watch"}, {"on", true}, {"id", WATCH_REQUEST}});
    } else if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
      std::lock_guard lock(mutex_);
      for (auto& [internal, call] : pending_)
        if (call.rpcId == params["requestId"]) call.cancelled->store(true);
    }
    return std::nullopt;
  }
  const json& id = message["id"];
  if (!params.is_object()) return error(id, INVALID_PARAMS, "Invalid params: params must be an object");
  if (method == "initialize") {
    const json asked = params.value("protocolVersion", json());
    std::string version = PROTOCOL_VERSIONS.back();
    for (const std::string& known : PROTOCOL_VERSIONS)
      if (asked == known) version = known;
    {
      // One session, one revision: a second initialize would change the
      // rules under the requests already running.
      std::lock_guard lock(mutex_);
      if (initialized_) return error(id, INVALID_REQUEST, "Invalid Request: the server is already initialized");
      initialized_ = true;
      version_ = version;
    }
    return response(id, {{"protocolVersion", version},
                         {"capabilities", {{"tools", {{"listChanged", false}}}}},
                         {"serverInfo", {{"name", "vanu-helper"}, {"title", "Vanu helper"}, {"version", "1.0.0"}}},
                         {"instructions",
                          "Reads and acts on the windows of this desktop's applications. list_windows, then snapshot "
                          "a window; act on its elements by id; snapshot again to see the result. Password fields are "
                          "never read or typed into, and buttons that commit something are pressed only by name."}});
  }
  if (method == "ping") return response(id, json::object());
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return error(id, INVALID_REQUEST, "Invalid Request: the server is not initialized");
  }
  if (method == "tools/list") {
    json list = json::array();
    for (const Tool& t : tools()) list.push_back(t.definition);
    return response(id, {{"tools", std::move(list)}});
  }
  if (method == "tools/call") return callTool(id, params, batch, slot);
  return error(id, METHOD_NOT_FOUND, "Method not found: " + method);
}

std::optional<json> Server::callTool(const json& id, const json& params, const std::shared_ptr<Batch>& batch,
                                     size_t slot) {
  const json name = params.value("name", json());
  const Tool* tool = name.is_string() ? toolNamed(name.get<std::string>()) : nullptr;
  if (!tool) return error(id, INVALID_PARAMS, "Unknown tool: " + (name.is_string() ? name.get<std::string>() : name.dump()));
  const json arguments = params.value("arguments", json::object());
  if (!arguments.is_object()) return error(id, INVALID_PARAMS, "Invalid params: arguments must be an object");
  // A model corrects its own arguments when told which one is wrong, so a
  // bad one is the tool's error, not the protocol's.
  if (const auto wrong = argumentError(*tool, arguments))
    return response(id, {{"content", {{{"type", "text"}, {"text", *wrong}}}}, {"isError", true}});
  if (tool->cmd.empty()) {
    const json status = personStatus();
    return response(id, {{"content", contentFor(*tool, status)}, {"structuredContent", status}, {"isError", false}});
  }
  json request = requestFor(*tool, arguments);
  std::int64_t internal = 0;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    internal = ++nextId_;
    pending_[internal] = Pending{id, tool->name, cancelled, batch, slot};
    if (batch) ++batch->awaited;
    if (tool->name == "start_recording") steps_ = json::array();
  }
  request["id"] = internal;
  router_.route(std::move(request), std::move(cancelled));
  return std::nullopt;
}

json Server::personStatus() {
  bool watching = false;
  {
    std::lock_guard lock(mutex_);
    watching = watching_;
  }
  const std::int64_t last = ctx_.lastPersonInput.load();
  json since = nullptr;
  bool active = false;
  if (last != DISTANT_PAST) {
    const std::int64_t elapsed = clockNanoseconds(ctx_) - last;
    since = static_cast<double>(elapsed) / 1e9;
    active = elapsed < std::chrono::nanoseconds(PERSON_PAUSE).count();
  }
  return json{{"ok", true}, {"watching", watching}, {"active", active}, {"secondsSinceLastInput", since}};
}

void Server::onHelperMessage(const json& message) {
  if (message.contains("event")) {
    // Recorded steps wait for stop_recording; the person's presses are
    // already counted in the context.
    if (message.value("event", "") == "rec") {
      std::lock_guard lock(mutex_);
      if (recording_) {
        json step = message;
        step.erase("event");
        steps_.push_back(std::move(step));
      }
    }
    return;
  }
  const json id = message.value("id", json());
  if (id == WATCH_REQUEST) {
    std::lock_guard lock(mutex_);
    watching_ = message.value("monitor", false) == true;
    return;
  }
  if (!id.is_number_integer()) return;
  Pending call;
  json reply = message;
  reply.erase("id");
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id.get<std::int64_t>());
    if (it == pending_.end()) return;
    call = std::move(it->second);
    pending_.erase(it);
    const bool ok = reply.value("ok", false) == true;
    if (call.tool == "start_recording" && ok) recording_ = true;
    if (call.tool == "stop_recording") {
      recording_ = false;
      if (ok) reply["steps"] = std::exchange(steps_, json::array());
    }
  }
  const Tool* tool = toolNamed(call.tool);
  json result;
  if (reply.value("ok", false) == true) {
    result = {{"content", contentFor(*tool, reply)}, {"structuredContent", structuredFor(*tool, reply)}, {"isError", false}};
  } else {
    // A refusal or failure is the tool's result, told in the helper's own
    // words, never a protocol error.
    const json said = reply.value("error", json());
    const std::string sentence = said.is_string() ? said.get<std::string>() : "The command did not succeed.";
    result = {{"content", {{{"type", "text"}, {"text", sentence}}}}, {"isError", true}};
  }
  if (call.cancelled->load()) {
    // A cancelled request is not answered; its batch still closes.
    if (call.batch) deliver(nullptr, call.batch, call.slot);
    return;
  }
  deliver(response(call.rpcId, std::move(result)), call.batch, call.slot);
}

// Sends one answer, or puts it in its place in its batch; a null answer
// only counts one member of the batch as done.
void Server::deliver(const json& answered, const std::shared_ptr<Batch>& batch, size_t slot) {
  if (!batch) {
    out_.emit(answered);
    return;
  }
  json complete = json::array();
  {
    std::lock_guard lock(mutex_);
    if (!answered.is_null()) batch->answers[slot] = answered;
    if (--batch->awaited > 0) return;
    for (json& a : batch->answers)
      if (!a.is_null()) complete.push_back(std::move(a));
  }
  // A batch of notifications alone gets no answer.
  if (!complete.empty()) out_.emit(complete);
}

}  // namespace vanu::mcp
