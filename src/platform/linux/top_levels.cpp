/*
 * Turns one entry of a compositor's JSON window list into a TopLevel. A missing or malformed
 * rectangle rejects the whole window, while an unusable value in the other fields read here falls
 * back to a default.
 */
#include "platform/linux/top_levels.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace vanu::platform {

namespace {

using nlohmann::json;

std::optional<Rect> rectOf(const json& r) {
  if (!r.is_array() || r.size() != 4) return std::nullopt;
  for (const json& n : r)
    if (!n.is_number()) return std::nullopt;
  return Rect::make(r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>());
}

}  // namespace

std::optional<TopLevel> topLevelOf(const json& w) {
  if (!w.is_object()) return std::nullopt;
  const auto frame = rectOf(w.value("frame", json()));
  const auto buffer = rectOf(w.value("buffer", json()));
  if (!frame || !buffer) return std::nullopt;
  TopLevel t;
  // Read as 64 bits so that the range test comes before the narrowing to int: 0, negatives and
  // 2147483648 all leave the pid unset.
  if (const json pid = w.value("pid", json()); pid.is_number_integer() && pid.get<std::int64_t>() > 0 &&
                                               pid.get<std::int64_t>() <= std::numeric_limits<int>::max())
    t.pid = pid.get<int>();
  t.name = w.value("title", json()).is_string() ? w["title"].get<std::string>() : "";
  t.className = w.value("wmClass", json()).is_string() ? w["wmClass"].get<std::string>() : "";
  if (const json app = w.value("appId", json()); app.is_string() && !app.get<std::string>().empty())
    t.applicationId = app.get<std::string>();
  t.frame = *frame;
  // A Wayland client measures its objects from the corner of its buffer;
  // one that speaks X11 through Xwayland from the screen's.
  t.content = *buffer;
  // Only a JSON true counts as X11, so an entry without the key is taken for a Wayland client.
  t.relativeExtents = w.value("x11", json(false)) != true;
  t.hidden = w.value("minimized", json(false)) == true;
  t.onScreen = w.value("onScreen", json(false)) == true;
  t.focused = w.value("focus", json(false)) == true;
  return t;
}

}  // namespace vanu::platform
