#include "snapshot/snapshot.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "ax/matching.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "core/context.h"
#include "platform/budget.h"
#include "snapshot/changes.h"
#include "snapshot/context_lines.h"
#include "snapshot/identity.h"
#include "snapshot/modal.h"
#include "snapshot/walker.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"
#include "core/reply.h"

namespace vanu {

using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr size_t MAX_WEB_AREA_SEARCH = 1500;
constexpr size_t MAX_WEB_AREA_PATH = 13;  // children are queued below paths this long at most
constexpr int MAX_RETRIES = 3;
constexpr size_t MIN_ELEMENTS = 3;
constexpr int MAX_REPLY_TEXT = 2000;

struct Attempt {
  WalkedWindow walked;
  std::string title;  // the window's, read with the rest
};

Attempt attempt(Accessibility& ax, const Element& window, const Rect& bounds, const std::optional<std::string>& find) {
  // A snapshot only reads; each attempt reads afresh.
  ReadAheadScope readAhead(ax, Walker::readsFrameOf);
  Attempt result{walkWindow(ax, window, bounds, true, find), {}};
  result.title = str(ax, window, "AXTitle").value_or("");
  return result;
}

}  // namespace

WalkedWindow walkWindow(Accessibility& ax, const Element& window, const Rect& bounds, bool intoModal,
                        const std::optional<std::string>& find) {
  WalkedWindow result;
  Element root = window;
  std::vector<int> startPath;
  Rect rootFrame = bounds;
  if (auto web = findWebArea(ax, window)) {
    root = web->first;
    result.page = web->first;
    startPath = web->second;
    if (auto url = attr(ax, root, "AXURL")) {
      if (const Url* u = url->get<Url>())
        result.url = u->absoluteString;
      else if (auto text = url->text())
        result.url = *text;
    }
    rootFrame = frameOf(ax, root).value_or(bounds);
    // A modal dialog open in the page: the person can reach it alone.
    if (auto modal = intoModal ? modalDialogIn(ax, root, startPath) : std::nullopt) {
      root = modal->dialog;
      startPath = std::move(modal->path);
    }
  }
  const Rect clip = intersection(rootFrame, bounds).value_or(bounds);
  result.walker = std::make_unique<Walker>(ax, clip);
  const std::string wanted = find ? normalized(*find) : std::string();
  auto holdsIt = [&](const json& e, const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_string() && holds(normalized(it->get<std::string>()), wanted);
  };
  if (find) {
    result.walker->maxElements = MAX_FIND_RECORDS;
    result.walker->maxNodes = MAX_FIND_NODES;
    // A context line is known once the walk is done: what holds the text
    // in its name or value is kept first.
    result.walker->wanted = [&](const json& e) { return holdsIt(e, "name") || holdsIt(e, "value"); };
  }
  result.walker->walk(root, startPath, 0, {});
  result.walker->wanted = nullptr;
  resolveContext(*result.walker);
  if (find) {
    result.walker->unlisted = result.walker->keepOnly(
        [&](const json& e) { return holdsIt(e, "name") || holdsIt(e, "value") || holdsIt(e, "context"); },
        MAX_ELEMENTS);
  }
  for (auto& [id, cached] : result.walker->refs) cached.window = window;
  return result;
}

std::optional<std::pair<Element, std::vector<int>>> findWebArea(Accessibility& ax, const Element& window) {
  auto found = ax.copyWebAreas(window);
  if (!found) return searchWebArea(ax, window);
  // Breadth-first order: shallower first, then by child positions.
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) {
    return a.second.size() != b.second.size() ? a.second.size() < b.second.size() : a.second < b.second;
  });
  std::optional<std::pair<Element, std::vector<int>>> best;
  double bestArea = -1;
  for (auto& [element, path] : *found) {
    if (path.size() > MAX_WEB_AREA_PATH + 1) continue;
    const auto frame = frameOf(ax, element);
    const double area = frame ? frame->size.width * frame->size.height : 0;
    if (area > bestArea) {
      bestArea = area;
      best.emplace(element, path);
    }
  }
  return best;
}

std::optional<std::pair<Element, std::vector<int>>> searchWebArea(Accessibility& ax, const Element& window) {
  static const std::vector<std::string> SEARCH_ATTRIBUTES = {"AXRole", "AXChildren"};
  std::deque<std::pair<Element, std::vector<int>>> queue;
  queue.emplace_back(window, std::vector<int>{});
  std::optional<std::pair<Element, std::vector<int>>> best;
  double bestArea = -1;
  size_t taken = 0;
  while (!queue.empty() && taken < MAX_WEB_AREA_SEARCH) {
    auto [element, path] = std::move(queue.front());
    queue.pop_front();
    ++taken;
    // Role and children in one read: one request instead of two, and on a
    // desktop whose service reads ahead, the whole search is answered from
    // one read of the window.
    const auto both = ax.copyMultipleAttributeValues(element, SEARCH_ATTRIBUTES);
    const Value* role = both && both->size() == 2 ? &(*both)[0] : nullptr;
    if (role && role->text() == "AXWebArea") {
      const auto frame = frameOf(ax, element);
      const double area = frame ? frame->size.width * frame->size.height : 0;
      if (area > bestArea) {
        bestArea = area;
        best.emplace(element, path);
      }
      continue;
    }
    if (path.size() <= MAX_WEB_AREA_PATH) {
      const Value* childList = both && both->size() == 2 ? &(*both)[1] : nullptr;
      const auto kids = childList ? childList->elements().value_or(std::vector<Element>{}) : std::vector<Element>{};
      // Entries queued past the search's budget would never be taken.
      for (size_t i = 0; i < kids.size() && taken + queue.size() < MAX_WEB_AREA_SEARCH; ++i) {
        std::vector<int> childPath = path;
        childPath.push_back(static_cast<int>(i));
        queue.emplace_back(kids[i], std::move(childPath));
      }
    }
  }
  return best;
}

std::optional<std::pair<Element, Rect>> windowToWalk(Context& ctx, Pid pid, WindowNumber windowId) {
  Accessibility& ax = ctx.ax();
  // What finding the window read of it gives its frame too.
  ReadAheadScope readAhead(ax);
  const auto window = axWindow(ctx, pid, windowId);
  if (!window) return std::nullopt;
  Rect bounds;
  if (auto frame = frameOf(ax, *window))
    bounds = *frame;
  else if (auto record = cgWindow(ctx, windowId))
    bounds = record->frame();
  return std::pair{*window, bounds};
}

WindowReading readWindow(Context& ctx, Pid pid, WindowNumber windowId, bool retryThin,
                         const std::optional<std::string>& find) {
  Accessibility& ax = ctx.ax();
  if (!ax.isProcessTrusted()) return {failure("no-accessibility"), {}, {}};
  const bool switched = enableWebAccessibility(ctx, pid);
  // A browser needs a moment to build the page's tree once asked.
  if (switched) ctx.clock.sleepFor(800ms);
  const auto found = windowToWalk(ctx, pid, windowId);
  if (!found) return {failure("window-not-found"), {}, {}};
  const auto& [window, bounds] = *found;

  Attempt result = attempt(ax, window, bounds, find);
  const bool browser = isChromium(ctx, pid);
  const auto delay = switched ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(400);
  for (int retry = 0; retryThin && retry < MAX_RETRIES; ++retry) {
    // A find lists few by design: its walk is thin only when it read little.
    const size_t read = find ? static_cast<size_t>(result.walked.walker->nodes) : result.walked.walker->elements.size();
    if (read >= MIN_ELEMENTS && (!browser || result.walked.page)) break;
    // An application that let a call go unanswered is not asked again
    // during this request: a retry would read no more.
    if (requestSpent() || requestUnanswered()) break;
    ctx.clock.sleepFor(delay);
    result = attempt(ax, window, bounds, find);
  }

  // An application that left while it was read answers no more: what was
  // read of it is no snapshot of a window that is gone.
  if ((result.walked.walker->elements.empty() || requestUnanswered()) && !cgWindow(ctx, windowId))
    return {failure("window-not-found"), {}, {}};

  Walker& walker = *result.walked.walker;
  ChartIdentity chart{window, result.title, result.walked.page, result.walked.url, chartTexts(walker)};
  std::string text;
  for (size_t i = 0; i < walker.texts.size(); ++i) {
    if (i) text += '\n';
    text += walker.texts[i];
  }
  json reply = {{"ok", true},
                {"title", prefixCharacters(result.title, MAX_TITLE_LENGTH)},
                {"bounds", rectJSON(bounds)},
                {"elements", std::move(walker.elements)},
                {"text", prefixCharacters(text, MAX_REPLY_TEXT)},
                {"nodes", walker.nodes}};
  if (result.walked.url) reply["url"] = prefixCharacters(*result.walked.url, MAX_URL_LENGTH);
  // The application did not answer in time, or a limit left controls or
  // part of the tree out: what was read is given, and said to be
  // incomplete, with how many controls were seen and not listed, so that
  // the assistant knows to scroll.
  if (walker.cutShort || requestUnanswered() || walker.nodeLimited || walker.passedOver ||
      walker.unlisted > 0) reply["truncated"] = true;
  if (walker.unlisted > 0) reply["unlisted"] = walker.unlisted;
  return {std::move(reply), std::move(walker.refs), std::move(chart)};
}

json snapshot(Context& ctx, Pid pid, WindowNumber windowId, bool changes, const std::optional<std::string>& find) {
  WindowReading reading = readWindow(ctx, pid, windowId, true, find);
  json& reply = reading.reply;
  if (reply.value("ok", false) != true) return std::move(reply);
  ctx.lastSnapshot[pid] = std::move(reading.refs);
  if (reading.chart) ctx.charts[{pid, windowId}] = std::move(*reading.chart);
  if (find) return std::move(reply);
  json& listing = ctx.lastListing[{pid, windowId}];
  if (changes && !listing.is_null()) reply["changes"] = changesBetween(listing, reply["elements"]);
  listing = reply["elements"];
  return std::move(reply);
}

}  // namespace vanu
