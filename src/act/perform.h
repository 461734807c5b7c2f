// The perform command: one step of the assistant on one window of another
// application, with every safety rule checked before any input is posted.
// Runs on the work queue; its handler in the command table gives back any
// borrowed focus after it returns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"
#include "platform/keys.h"

namespace vanu {

// Key names the "key" action knows, by macOS virtual key code.
inline const std::map<std::string, std::uint16_t> KEY_CODES = {
    {"return", platform::KEY_RETURN}, {"tab", platform::KEY_TAB}, {"escape", platform::KEY_ESCAPE},
    {"down", platform::KEY_DOWN},     {"up", platform::KEY_UP}};

// What "type" and "select" receive once the element has passed every check.
struct ElementStep {
  platform::Element element;
  platform::Pid pid = 0;
  platform::WindowNumber windowId = 0;
  std::string text;        // the request's text, "" when absent
  platform::Point centre;  // of the element's frame
  bool onScreen = false;   // the centre lies inside the window
  std::string role;        // the element's "AXRole", "" when unreadable
  // The web area the element lies in; none outside web pages. A page
  // hears of a change only through the events typing and clicks raise.
  std::optional<platform::Element> page;
};

// A "perform" request as read from its line. Nothing is refused while
// reading: perform checks its arguments itself, after the accessibility
// consent, in the order its replies promise.
struct PerformRequest {
  std::optional<platform::Pid> pid;
  std::optional<platform::WindowNumber> windowId;
  std::string action;  // "" when absent
  std::optional<std::string> text;
  std::optional<std::string> elementId;
  std::optional<std::string> elementPath;
  std::optional<double> x, y;  // clickAt, from the window's top left
  // Texts the window must show for the action to go ahead (the patient's
  // name and record number); `expectMalformed` when "expect" was given as
  // anything but a list of texts.
  std::vector<std::string> expect;
  bool expectMalformed = false;

  static PerformRequest from(const nlohmann::json& request);
};

// The reply to a "perform" request.
nlohmann::json perform(Context& ctx, const PerformRequest& request);

// A real pointer click at `point` (the element's centre), unless the point
// is outside the window or something other than the element lies there.
nlohmann::json clickReal(Context& ctx, bool onScreen, platform::Pid pid, const platform::Element& element,
                         platform::WindowNumber windowId, platform::Point point);

// The refusal when a button that commits something lies at `point` (in
// front, or in the application `pid` under whatever covers it); none when
// no such button is there.
std::optional<nlohmann::json> committingButtonAt(Context& ctx, platform::Pid pid, platform::Point point);

// True when a button of this name commits something, so that it is pressed
// only when named, never because it lies under a point.
bool isCommittingName(std::string_view name);

}  // namespace vanu
