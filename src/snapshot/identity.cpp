#include "snapshot/identity.h"

#include "ax/matching.h"
#include "ax/readers.h"
#include "core/context.h"
#include "snapshot/snapshot.h"
#include "snapshot/walker.h"

namespace vanu {

using namespace platform;

namespace {

// A text counts as above the form when it ends no lower than a point
// below the top of the highest field: a label beside the field starts at
// the same height and ends lower.
constexpr double ABOVE_SLACK = 1;

// "*", "•" and "●", and the space beside them.
constexpr std::string_view EDIT_MARKS[] = {"*", "\xE2\x80\xA2", "\xE2\x97\x8F", " "};

}  // namespace

std::vector<ChartText> chartTexts(const Walker& walker) {
  std::vector<ChartText> texts;
  for (const ShownText& shown : walker.shown) {
    if (texts.size() >= MAX_CHART_TEXTS) break;
    const bool aboveTheForm = walker.topField && shown.frame.maxY() <= *walker.topField + ABOVE_SLACK;
    if (shown.banner || aboveTheForm) texts.push_back(ChartText{shown.element, shown.text});
  }
  return texts;
}

std::string chartTitle(std::string_view title) {
  std::string text = normalized(title);
  std::string_view rest = text;
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view mark : EDIT_MARKS) {
      if (rest.starts_with(mark)) rest.remove_prefix(mark.size()), trimmed = true;
      if (rest.ends_with(mark)) rest.remove_suffix(mark.size()), trimmed = true;
    }
  }
  return std::string(rest);
}

std::optional<ChartReading> readChart(Context& ctx, Pid pid, WindowNumber windowId) {
  Accessibility& ax = ctx.ax();
  const auto found = windowToWalk(ctx, pid, windowId);
  if (!found) return std::nullopt;
  const auto& [window, bounds] = *found;
  ReadAheadScope readAhead(ax, Walker::readsFrameOf);
  // The page behind a dialog holds the patient's banner: the dialog has
  // its own rule.
  WalkedWindow walked = walkWindow(ax, window, bounds, false);
  ChartReading reading{ChartIdentity{window, str(ax, window, "AXTitle").value_or(""), walked.page, walked.url,
                                     chartTexts(*walked.walker)},
                       {}};
  reading.shown.push_back(reading.chart.title);
  for (const auto& [text, frame] : walked.walker->lineTexts) reading.shown.push_back(text);
  return reading;
}

}  // namespace vanu
