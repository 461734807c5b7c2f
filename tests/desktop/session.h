// Desktop test support: one helper, started without a simulated desktop,
// serving requests in order.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace vanu::test {

using nlohmann::json;

// One helper serving requests in order, without a simulated desktop.
class Session {
 public:
  Session() : helper_(test::spawnHelper({})) {
    test::readLines(helper_.out, buffer_, lines_, 1, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  }
  // The events the helper wrote so far (lines without an id), after the
  // replies to everything called; waits `settle` for late ones.
  std::vector<json> events(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
    test::readLines(helper_.out, buffer_, lines_, lines_.size() + 1000, std::chrono::steady_clock::now() + settle);
    std::vector<json> out;
    for (const std::string& line : lines_) {
      const json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("event")) out.push_back(parsed);
    }
    return out;
  }
  json call(json request) {
    request["id"] = ++next_;
    const std::string line = request.dump() + "\n";
    if (write(helper_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      test::readLines(helper_.out, buffer_, lines_, lines_.size() + 1, deadline);
      if (lines_.empty()) return nullptr;
      const json reply = json::parse(lines_.back(), nullptr, false);
      if (reply.is_object() && reply.value("id", 0) == next_) return reply;
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
    }
  }
  // A "perform" request on `window` (a listWindows record), its
  // application brought to the front first.
  json performInFront(const json& window, json request) {
    call({{"cmd", "focusApp"}, {"pid", window["pid"]}});
    request["cmd"] = "perform";
    request["pid"] = window["pid"];
    request["windowId"] = window["windowId"];
    return call(std::move(request));
  }

 private:
  Child helper_;
  std::string buffer_;
  std::vector<std::string> lines_;
  int next_ = 0;
};


// A "clickAt" action at the centre of the element's frame, the point given
// from the corner of `window` as listed (a listWindows record).
inline json clickAtCentreOf(const json& window, const json& element) {
  const json& f = element["frame"];
  const json& b = window["bounds"];
  return {{"action", "clickAt"},
          {"x", f.value("x", 0.0) + f.value("w", 0.0) / 2 - b.value("x", 0.0)},
          {"y", f.value("y", 0.0) + f.value("h", 0.0) / 2 - b.value("y", 0.0)}};
}

// The element of a snapshot with this role and name, or null.
inline json elementNamed(const json& snapshot, const std::string& role, const std::string& name) {
  for (const json& e : snapshot.value("elements", json::array()))
    if (e.value("role", "") == role && e.value("name", "") == name) return e;
  return nullptr;
}

}  // namespace vanu::test
