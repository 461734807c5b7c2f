/*
 * Locates the modal dialog open below a given element and answers ancestry questions by climbing
 * parent links. The service's own search is preferred, and its hits are placed by climbing from
 * dialog to root; a breadth-first walk down steps in when that search gives no result. Climbs and
 * walk are both bounded, so a very deep, cyclic or huge tree ends in "none" or false.
 */
#include "snapshot/modal.h"

#include <algorithm>
#include <deque>

#include "ax/readers.h"

namespace vanu {

using namespace platform;

namespace {

// Deeper than any page's elements sit.
constexpr int MAX_CLIMB = 128;
// A search through a page without the service's own search.
constexpr size_t MAX_SEARCH = 5000;

// The child positions from `root` down to `e`; none when `e` is not below
// `root`.
std::optional<std::vector<int>> pathFrom(Accessibility& ax, const Element& root, Element e) {
  std::vector<int> path;
  for (int depth = 0; depth < MAX_CLIMB; ++depth) {
    if (e == root) {
      // Positions were gathered from the element upward, so they are turned to run from the root
      // down.
      std::reverse(path.begin(), path.end());
      return path;
    }
    const auto parent = parentOf(ax, e);
    if (!parent) return std::nullopt;
    const auto kids = children(ax, *parent);
    const auto at = std::find(kids.begin(), kids.end(), e);
    if (at == kids.end()) return std::nullopt;
    path.push_back(static_cast<int>(at - kids.begin()));
    e = *parent;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModalDialog> modalDialogIn(Accessibility& ax, const Element& root, const std::vector<int>& rootPath) {
  // With `rootPath` {0, 2} and a dialog at {3, 1} below the root, the path becomes {0, 2, 3, 1}.
  auto placed = [&](const Element& dialog, std::vector<int> below) {
    std::vector<int> path = rootPath;
    path.insert(path.end(), below.begin(), below.end());
    return ModalDialog{dialog, std::move(path)};
  };
  // An empty list is still an answer: only an absent one leads to the walk below.
  if (const auto found = ax.copyModalDialogs(root)) {
    for (const Element& dialog : *found)
      if (auto below = pathFrom(ax, root, dialog)) return placed(dialog, std::move(*below));
    return std::nullopt;
  }
  static const std::vector<std::string> SEARCHED = {"AXSubrole", "AXChildren"};
  std::deque<std::pair<Element, std::vector<int>>> queue{{root, {}}};
  for (size_t taken = 0; !queue.empty() && taken < MAX_SEARCH; ++taken) {
    auto [element, path] = std::move(queue.front());
    queue.pop_front();
    const auto both = ax.copyMultipleAttributeValues(element, SEARCHED);
    // An unreadable element is skipped with its whole subtree, yet counts towards MAX_SEARCH.
    if (!both || both->size() != 2) continue;
    // AXModal is read for dialogs alone, which spares a request on other elements.
    if ((*both)[0].text() == "AXDialog" && isTrue(ax, element, "AXModal")) return placed(element, std::move(path));
    const auto kids = (*both)[1].elements().value_or(std::vector<Element>{});
    for (size_t i = 0; i < kids.size(); ++i) {
      std::vector<int> childPath = path;
      childPath.push_back(static_cast<int>(i));
      queue.emplace_back(kids[i], std::move(childPath));
    }
  }
  return std::nullopt;
}

// Starts at `e` itself, so a web area returns itself, and among nested ones the innermost wins.
std::optional<Element> webAreaAbove(Accessibility& ax, const Element& e) {
  std::optional<Element> at = e;
  for (int depth = 0; at && depth < MAX_CLIMB; ++depth) {
    if (str(ax, *at, "AXRole") == "AXWebArea") return at;
    at = parentOf(ax, *at);
  }
  return std::nullopt;
}

// False can also mean that the climb broke off: a parent was not given, or `ancestor` is more than
// 127 levels up.
bool isWithin(Accessibility& ax, const Element& e, const Element& ancestor) {
  std::optional<Element> at = e;
  for (int depth = 0; at && depth < MAX_CLIMB; ++depth) {
    if (*at == ancestor) return true;
    at = parentOf(ax, *at);
  }
  return false;
}

}  // namespace vanu
