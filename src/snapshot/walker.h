// One walk of a window's accessibility tree: element records for the
// controls worth naming, the window's static text, the handles of the listed
// elements, and what context lines need. One Walker serves one walk on the
// work queue; it is never shared and takes no locks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/accessibility.h"
#include "core/cached.h"

namespace vanu {

// Limits of one walk: records, depth below the root, nodes visited.
inline constexpr int MAX_ELEMENTS = 250;
inline constexpr int MAX_DEPTH = 60;
inline constexpr int MAX_NODES = 8000;
// A find lists few, so it may read further: a 1 000-row chart holds some
// 17 000 objects.
inline constexpr int MAX_FIND_RECORDS = 4000;
inline constexpr int MAX_FIND_NODES = 40000;
// How many texts that may identify the chart one walk keeps.
inline constexpr size_t MAX_SHOWN_TEXTS = 400;

// A static text the walk read where a patient's identity may stand: in a
// banner, or outside the lists, tables, menus, dialogs, footers and live
// regions (status lines, alerts, timers) whose texts change while the
// chart stays the same.
struct ShownText {
  std::string text;
  platform::Rect frame;
  platform::Element element;
  bool banner = false;
};

// The text a static text element shows, from its "AXValue", else its
// "AXTitle", else its "AXDescription" (each null when absent), tidied.
std::string staticTextOf(const std::string* value, const std::string* title, const std::string* description);

class Walker {
 public:
  struct Pending {
    size_t index;               // the record's position in `elements`
    std::vector<int> ancestors; // nodeText indices, root first
    std::string name;
    platform::Rect frame;
    int region;                 // the nodeText index of its region, -1 for none
  };

  Walker(platform::Accessibility& ax, const platform::Rect& clipRect) : clip(clipRect), ax_(ax) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Whether the walk reads the position and size of elements of an AX
  // role: text and the controls it may list, no containers.
  static bool readsFrameOf(std::string_view axRole);

  // Visits `element` and its subtree depth first; returns the subtree's text.
  std::string walk(const platform::Element& element, const std::vector<int>& path, int depth,
                   const std::vector<int>& ancestors);
  // The walk's limits; a find raises them.
  int maxElements = MAX_ELEMENTS;
  int maxNodes = MAX_NODES;
  // For a find: the records it wants (by name or value). They take the
  // places first, before those on screen, and the walk reads the whole
  // window, out of view too.
  std::function<bool(const nlohmann::json&)> wanted;
  int nodes = 0;
  // Set when the request's budget ran out (or it was cancelled) before the
  // walk was done: what was read so far stands.
  bool cutShort = false;
  // Set when the node limit left part of the tree unread.
  bool nodeLimited = false;
  // Set when, with no room left for controls out of view, the walk passed
  // over parts of the window that show nothing on screen.
  bool passedOver = false;
  // How many controls the walk saw beyond those it lists. The records go
  // first to the controls on screen, then to the rest in walk order.
  int unlisted = 0;
  std::vector<nlohmann::json> elements;
  std::map<std::string, Cached> refs;
  std::vector<std::string> texts;
  int textLen = 0;
  platform::Rect clip;
  std::vector<std::string> nodeText;
  std::vector<Pending> pendingContext;
  std::vector<std::pair<std::string, platform::Rect>> lineTexts;
  // The region each line text stands in (see `region_`), by position.
  std::vector<int> lineRegions;
  std::vector<ShownText> shown;
  // The top of the highest field (text, choice, toggle or number) outside
  // banners and the regions `shown` leaves out; none when there is none.
  std::optional<double> topField;

  // Keeps the records `keep` says yes to (after context lines are resolved),
  // at most `limit` of them in walk order, numbered n1, n2, ...; returns how
  // many more it would have kept.
  int keepOnly(const std::function<bool(const nlohmann::json&)>& keep, size_t limit);

 private:
  // The walk itself, with the path and ancestor lists shared down the
  // recursion instead of copied for every node.
  std::string visit(const platform::Element& element, std::vector<int>& path, int depth, std::vector<int>& ancestors);
  // Whether there is room for one more record: below the limit, or, for a
  // favoured control (on screen; for a find, one it wants), by dropping
  // the latest record of one that is not.
  bool roomFor(bool favoured);
  // Whether the records listed reach the limit.
  bool full() const;
  // The records left after drops, in walk order, numbered n1, n2, ...
  void compact();
  std::vector<size_t> lesserRecords_;  // not favoured, in walk order
  int drops_ = 0;  // records dropped, still in `elements` as null

  // Depth of the text whose value already holds the text below it (a
  // paragraph read with its inline children's text in place), while the
  // walk is below it; -1 when none.
  int insideText_ = -1;
  // The innermost region the walk is in: a form, dialog, landmark, list,
  // table or row, as the nodeText index of its node; -1 for none. A line's
  // texts give context only to the elements of their own region.
  int region_ = -1;
  // Depths of the outermost banner, region left out of `shown`, and live
  // region the walk is below; -1 when none.
  int bannerDepth_ = -1;
  int asideDepth_ = -1;
  int liveDepth_ = -1;

  platform::Accessibility& ax_;
};

// The element path on the wire: child positions joined by ".".
std::string pathString(const std::vector<int>& path);

}  // namespace vanu
