#include "act/same_chart.h"

#include <algorithm>

#include "ax/matching.h"
#include "ax/readers.h"
#include "core/context.h"
#include "core/reply.h"
#include "snapshot/identity.h"
#include "snapshot/walker.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

namespace {

// Read of every text element, as the walk reads a static text, and of the
// page, its address.
const std::vector<std::string> READ = {"AXValue", "AXTitle", "AXDescription", "AXURL"};
enum : size_t { VALUE, TITLE, DESCRIPTION, URL };

std::optional<std::string> urlIn(const Value& value) {
  if (const Url* u = value.get<Url>()) return u->absoluteString;
  return value.text();
}

const std::string* textIn(const Value::List& values, size_t i) {
  return i < values.size() && !values[i].is<AXErrorValue>() ? values[i].textPointer() : nullptr;
}

// The chart as the window shows it now, read through the handles the
// snapshot kept: none of a text whose element no longer answers.
struct Fresh {
  std::optional<std::string> title;
  std::optional<std::optional<std::string>> url;  // outer none: unreadable
  std::vector<std::optional<std::string>> texts;
};

Fresh readAgain(Accessibility& ax, const ChartIdentity& chart) {
  std::vector<Element> elements = {chart.window};
  if (chart.page) elements.push_back(*chart.page);
  for (const ChartText& t : chart.texts) elements.push_back(t.element);
  const auto values = ax.copyAttributeValuesOfEach(elements, READ);
  Fresh fresh;
  if (values[0]) {
    const std::string* title = textIn(*values[0], TITLE);
    fresh.title = title ? *title : std::string();
  }
  size_t next = 1;
  if (chart.page) {
    if (const auto& page = values[next++]; page && page->size() > URL) {
      const Value& url = (*page)[URL];
      fresh.url = url.is<AXErrorValue>() ? std::nullopt : urlIn(url);
    }
  } else {
    fresh.url = std::optional<std::string>();
  }
  for (; next < values.size(); ++next) {
    const auto& v = values[next];
    fresh.texts.push_back(v ? std::optional(staticTextOf(textIn(*v, VALUE), textIn(*v, TITLE),
                                                         textIn(*v, DESCRIPTION)))
                            : std::nullopt);
  }
  return fresh;
}

bool sameAddress(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("") == b.value_or("");
}

// Whether a title and an address read now (each none where unreadable)
// still name the chart: true or false when they settle it, none when one
// could not be read.
std::optional<bool> sameNames(const ChartIdentity& chart, const std::optional<std::string>& title,
                              const std::optional<std::optional<std::string>>& url) {
  if ((title && chartTitle(*title) != chartTitle(chart.title)) || (url && !sameAddress(*url, chart.url)))
    return false;
  if (!title || !url) return std::nullopt;
  return true;
}

// Whether the cheap read shows the chart unchanged.
bool unchanged(const ChartIdentity& chart, const Fresh& fresh) {
  if (sameNames(chart, fresh.title, fresh.url) != true) return false;
  for (size_t i = 0; i < chart.texts.size(); ++i)
    if (!fresh.texts[i] || normalized(*fresh.texts[i]) != normalized(chart.texts[i].text)) return false;
  return true;
}

// Whether a whole read of the window still shows the chart: the same
// title and address, and every identifying text among its identifying
// texts (a page may draw them anew, in other elements). The handles are
// brought up to date, so that the next check is cheap again.
bool stillShown(ChartIdentity& chart, const ChartReading& now) {
  if (sameNames(chart, now.chart.title, now.chart.url) != true) return false;
  std::vector<ChartText> found;
  for (const ChartText& t : chart.texts) {
    const std::string wanted = normalized(t.text);
    const auto it = std::find_if(now.chart.texts.begin(), now.chart.texts.end(),
                                 [&](const ChartText& n) { return normalized(n.text) == wanted; });
    if (it == now.chart.texts.end()) return false;
    found.push_back(ChartText{it->element, t.text});
  }
  chart.texts = std::move(found);
  chart.window = now.chart.window;
  chart.page = now.chart.page;
  return true;
}

bool shows(const std::vector<std::string>& texts, const std::string& wanted) {
  const std::string needle = normalized(wanted);
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return holds(normalized(t), needle); });
}

}  // namespace

std::optional<json> chartRefusal(Context& ctx, Pid pid, WindowNumber windowId, const std::vector<std::string>& expect) {
  const auto known = ctx.charts.find({pid, windowId});
  std::optional<ChartReading> whole;
  std::vector<std::string> seen;
  if (known != ctx.charts.end()) {
    ChartIdentity& chart = known->second;
    const Fresh fresh = readAgain(ctx.ax(), chart);
    if (unchanged(chart, fresh)) {
      seen.push_back(chart.title);
      for (const ChartText& t : chart.texts) seen.push_back(t.text);
    } else {
      // A title or address read afresh that differs settles it.
      if (sameNames(chart, fresh.title, fresh.url) == false) return failure(OTHER_CHART);
      whole = readChart(ctx, pid, windowId);
      if (!whole) return failure(UNCONFIRMED_CHART);
      if (!stillShown(chart, *whole)) return failure(OTHER_CHART);
    }
  }
  for (const std::string& wanted : expect) {
    if (shows(seen, wanted)) continue;
    if (!whole) whole = readChart(ctx, pid, windowId);
    if (!whole) return failure(UNCONFIRMED_CHART);
    if (!shows(whole->shown, wanted))
      return failure("The EHR doesn't show \"" + wanted + "\" right now, so Vanu didn't act.");
  }
  return std::nullopt;
}

}  // namespace vanu
