// One window of the window server's list, typed. The list itself is a
// dictionary per window (the keys of Quartz window lists), which the
// backends build from this record and the helper reads back into it, so
// the keys and their types are written in this one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/window_server.h"

namespace vanu::platform {

struct WindowRecord {
  // A key missing from a description, or given with another type, is absent.
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> ownerPid;
  std::optional<std::string> ownerName;
  std::optional<std::string> name;
  std::optional<std::int64_t> layer;
  std::optional<double> alpha;
  std::optional<Rect> bounds;  // absent unless all four of its numbers are there
  // As in Quartz window lists, only windows on screen carry the key.
  bool onScreen = false;

  static WindowRecord from(const WindowDescription& description);
  WindowDescription description() const;

  // The frame; the zero rectangle when the description had none.
  Rect frame() const { return bounds.value_or(Rect{}); }
};

}  // namespace vanu::platform
