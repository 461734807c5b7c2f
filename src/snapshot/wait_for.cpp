#include "snapshot/wait_for.h"

#include <algorithm>

#include "ax/matching.h"
#include "ax/readers.h"
#include "core/context.h"
#include "core/reply.h"
#include "platform/budget.h"
#include "snapshot/snapshot.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"

namespace vanu {

using nlohmann::json;
using namespace platform;
using namespace std::chrono_literals;

namespace {

// The first read comes at once; later ones further apart, so that a slow
// screen is not read ten times a second for half a minute.
constexpr auto FIRST_INTERVAL = 100ms;
constexpr auto LONGEST_INTERVAL = 500ms;
// How often a pause looks whether the wait was cancelled.
constexpr auto CANCEL_CHECK = 50ms;

// A condition's text, absent when not given; one of another type is an
// error, not an absence, so that a mistyped condition is not dropped.
std::optional<std::string> text(const json& until, const char* key, std::string& error) {
  const auto it = until.find(key);
  if (it == until.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  error = std::string(key) + " must be a text";
  return std::nullopt;
}

bool flag(const json& until, const char* key, std::string& error) {
  const auto it = until.find(key);
  if (it == until.end()) return false;
  if (!it->is_boolean()) error = std::string(key) + " must be true or false";
  return it->is_boolean() && it->get<bool>();
}

bool sameText(const json& field, const std::string& wanted) {
  return field.is_string() && normalized(field.get<std::string>()) == normalized(wanted);
}

// Where the wait stands after one read: `done` with the answer, or not yet.
struct Check {
  bool done = false;
  json answer;
};

Check check(Context& ctx, Pid pid, WindowNumber windowId, const Until& until) {
  const auto record = cgWindow(ctx, windowId);
  const bool open = record && record->ownerPid == pid;
  if (until.closed) return {!open, json{{"ok", true}}};
  if (!open) return {true, failure("window-not-found")};

  if (until.title) {
    const auto window = axWindow(ctx, pid, windowId);
    std::string title = window ? str(ctx.ax(), *window, "AXTitle").value_or("") : std::string();
    if (title.empty() && record->name) title = *record->name;
    if (normalized(title).find(normalized(*until.title)) == std::string::npos) return {};
  }
  if (!until.name) return {true, json{{"ok", true}}};

  WindowReading reading = readWindow(ctx, pid, windowId, false);
  if (reading.reply.value("ok", false) != true) {
    // Without the permission nothing will ever be read; a window not found
    // while its record stands may be between two trees.
    const bool hopeless = reading.reply.value("error", "") == "no-accessibility";
    return {hopeless, reading.reply};
  }
  const json* found = nullptr;
  for (const json& element : reading.reply["elements"]) {
    if (!sameText(element.value("name", json()), *until.name)) continue;
    if (until.role && element.value("role", "") != *until.role) continue;
    if (until.value && !sameText(element.value("value", json()), *until.value)) continue;
    found = &element;
    break;
  }
  bool inText = false;
  if (!found && !until.role && !until.value) {
    const std::string wanted = normalized(*until.name);
    const std::string lines = reading.reply.value("text", "");
    for (size_t start = 0; start <= lines.size() && !inText;) {
      const size_t end = std::min(lines.find('\n', start), lines.size());
      inText = holds(normalized(std::string_view(lines).substr(start, end - start)), wanted);
      start = end + 1;
    }
  }
  const bool present = found || inText;
  if (present == until.gone) return {};
  json answer = {{"ok", true}};
  if (found) {
    answer["element"] = *found;
    // The answer names an element by id: that id must be the one a
    // following action finds.
    ctx.lastSnapshot[pid] = std::move(reading.refs);
    if (reading.chart) ctx.charts[{pid, windowId}] = std::move(*reading.chart);
  }
  return {true, std::move(answer)};
}

}  // namespace

std::optional<Until> Until::from(const json& until, std::string& error) {
  if (!until.is_object()) {
    error = "until is required: name, title or closed";
    return std::nullopt;
  }
  Until u;
  u.name = text(until, "name", error);
  u.role = text(until, "role", error);
  u.value = text(until, "value", error);
  u.title = text(until, "title", error);
  u.gone = flag(until, "gone", error);
  u.closed = flag(until, "closed", error);
  if (!error.empty()) return std::nullopt;
  if ((u.role || u.value || u.gone) && !u.name) error = "role, value and gone go with a name";
  else if (u.closed && (u.name || u.title)) error = "closed goes alone";
  else if (!u.name && !u.title && !u.closed) error = "until needs a name, a title or closed: true";
  else if ((u.name && u.name->empty()) || (u.title && u.title->empty())) error = "until's texts must not be empty";
  if (!error.empty()) return std::nullopt;
  return u;
}

json waitFor(Context& ctx, Pid pid, WindowNumber windowId, const Until& until, std::chrono::milliseconds timeout) {
  const auto start = ctx.clock.now();
  const auto deadline = start + std::clamp(timeout, 0ms, LONGEST_WAIT);
  Clock::Duration step = FIRST_INTERVAL;
  for (;;) {
    Check outcome;
    ctx.runOnWork([&] { outcome = check(ctx, pid, windowId, until); });
    if (outcome.done) {
      if (outcome.answer.value("ok", false) == true)
        outcome.answer["elapsedMs"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock.now() - start).count();
      return outcome.answer;
    }
    if (requestSpent()) return failure("cancelled");
    if (ctx.clock.now() >= deadline) return failure("timeout");
    // The last read falls on the deadline itself.
    const auto wake = std::min(ctx.clock.now() + step, deadline);
    for (auto now = ctx.clock.now(); now < wake; now = ctx.clock.now()) {
      if (requestSpent()) return failure("cancelled");
      ctx.clock.sleepFor(std::min<Clock::Duration>(CANCEL_CHECK, wake - now));
    }
    step = std::min<Clock::Duration>(step * 3 / 2, LONGEST_INTERVAL);
  }
}

}  // namespace vanu
