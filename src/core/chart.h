// What tells the chart (the patient's record) a window showed when it was
// read: its title, its page's address and the texts that identify the
// patient, each with the element it was read from, so that an action can
// make sure the window still shows the same chart by reading those few
// again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace vanu {

struct ChartText {
  platform::Element element;
  std::string text;  // as the snapshot read it
};

struct ChartIdentity {
  platform::Element window;
  std::string title;  // the window element's "AXTitle", "" when none
  // The page walked in a browser window, and its address.
  std::optional<platform::Element> page;
  std::optional<std::string> url;
  std::vector<ChartText> texts;
};

}  // namespace vanu
