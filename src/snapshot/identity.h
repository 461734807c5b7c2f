// Which chart a window shows: the texts that identify it, picked from a
// walk, and a fresh read of them for an action to compare with what its
// snapshot saw. Runs on `work`.
//
// The rule: the window's title (an edit marker such as a leading "*"
// aside) and its page's address; then the texts of the page's banners;
// then the non-editable texts that end above the window's (or page's)
// highest field, where a chart's patient header stands. Texts in lists,
// tables, menus, dialogs, footers and live regions (status lines, alerts
// and toasts, timers) never count: they change while the chart stays.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/chart.h"
#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

class Walker;

// How many texts identify one chart at most, in walk order.
inline constexpr size_t MAX_CHART_TEXTS = 32;

// The identifying texts of a finished walk.
std::vector<ChartText> chartTexts(const Walker& walker);

// A title as charts are compared by: tidied and lower-cased, without the
// marks of unsaved edits ("*", "•", "●") at either end.
std::string chartTitle(std::string_view title);

// A fresh read of a window for its chart, and every text it shows (its
// title first), whatever region holds it.
struct ChartReading {
  ChartIdentity chart;
  std::vector<std::string> shown;
};

// Reads the window whole, its page rather than a dialog over it; none when
// the window is not found.
std::optional<ChartReading> readChart(Context& ctx, platform::Pid pid, platform::WindowNumber windowId);

}  // namespace vanu
