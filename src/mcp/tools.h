// The tools of the Model Context Protocol face: each one a line-protocol
// command under a snake_case name, with a JSON Schema for its arguments
// (named as the request fields), a description written for a model, and
// the standard hints. Pure data and functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vanu::mcp {

struct Tool {
  std::string name;
  // The line-protocol command it sends; empty for the tools the server
  // answers itself (person_status).
  std::string cmd;
  // Fixed request fields added to the arguments, such as the perform action.
  nlohmann::json fixed;
  nlohmann::json definition;  // as tools/list gives it
};

const std::vector<Tool>& tools();
const Tool* toolNamed(const std::string& name);

// Why `arguments` do not fit the tool's input schema, in a sentence that
// names the argument; none when they fit. Arguments the schema does not
// declare are not checked (they are ignored).
std::optional<std::string> argumentError(const Tool& tool, const nlohmann::json& arguments);

// The line-protocol request for a call of `tool` with `arguments` that fit
// its schema: the fixed fields and every argument the tool declares, an
// integer written as 5.0 as 5 and a number given for a text as its digits.
nlohmann::json requestFor(const Tool& tool, const nlohmann::json& arguments);

// The structured content of a tool result for the line-protocol `reply`:
// the reply, less a screenshot's picture.
nlohmann::json structuredFor(const Tool& tool, const nlohmann::json& reply);

// The content items of a tool result for the line-protocol `reply` (without
// its id): the reply as JSON text, plus a text rendering of a snapshot or
// the picture of a screenshot.
nlohmann::json contentFor(const Tool& tool, const nlohmann::json& reply);

// A snapshot reply as lines a model reads easily: one per element (id,
// role, quoted name, value, options, context), then the window's text.
std::string renderSnapshot(const nlohmann::json& reply);

}  // namespace vanu::mcp
