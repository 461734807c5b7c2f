#include "snapshot/context_lines.h"

#include <algorithm>

#include "ax/readers.h"
#include "ax/text.h"

namespace vanu {

using namespace platform;

namespace {

constexpr int LINE_LIMIT = 400;
constexpr int CONTEXT_LIMIT = 140;
constexpr int ANCESTOR_TEXT_LIMIT = 600;
constexpr int MIN_CONTEXT = 3;
constexpr size_t MAX_ANCESTORS = 5;

// Removes every occurrence of `name` from `text`.
std::string without(std::string text, const std::string& name) {
  if (name.empty()) return text;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(name, from)) != std::string::npos; from = at + name.size())
    out.append(text, from, at - from);
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

void resolveContext(Walker& walker) {
  auto& lineTexts = walker.lineTexts;
  auto& pendingContext = walker.pendingContext;
  auto& nodeText = walker.nodeText;
  auto& elements = walker.elements;
  // Two orders of the line texts, made once: by vertical middle, to find an
  // element's line quickly; and by left edge keeping walk order among equal
  // edges, to read a crowded line in order without sorting it for every
  // element.
  const size_t n = lineTexts.size();
  std::vector<size_t> byMiddle(n), byLeft(n);
  for (size_t i = 0; i < n; ++i) byMiddle[i] = byLeft[i] = i;
  std::sort(byMiddle.begin(), byMiddle.end(),
            [&](size_t a, size_t b) { return lineTexts[a].second.midY() < lineTexts[b].second.midY(); });
  std::stable_sort(byLeft.begin(), byLeft.end(),
                   [&](size_t a, size_t b) { return lineTexts[a].second.minX() < lineTexts[b].second.minX(); });
  std::vector<int> counts(n);
  for (size_t i = 0; i < n; ++i) counts[i] = characterCount(lineTexts[i].first);

  std::vector<size_t> candidates;
  for (const Walker::Pending& entry : pendingContext) {
    const Rect& frame = entry.frame;
    const Rect grown = inset(frame, -1, -1);
    auto onLine = [&](size_t i) {
      const Rect& t = lineTexts[i].second;
      // A line runs across the element's own region only: in two columns
      // side by side, a field takes no words of the other column's list.
      if (walker.lineRegions[i] != entry.region) return false;
      return !contains(grown, t) &&  // the element's own caption is no context
             t.midY() >= frame.minY() && t.midY() <= frame.maxY() && t.size.height < 2.5 * frame.size.height + 8;
    };
    // The texts whose middle lies within the element's top and bottom.
    const auto first = std::lower_bound(byMiddle.begin(), byMiddle.end(), frame.minY(),
                                        [&](size_t i, double y) { return lineTexts[i].second.midY() < y; });
    const auto last = std::upper_bound(first, byMiddle.end(), frame.maxY(),
                                       [&](double y, size_t i) { return y < lineTexts[i].second.midY(); });
    // Only the first LINE_LIMIT characters of the cleaned line matter, so
    // joining stops once the texts surely hold more. Line texts are clean
    // except that a cut may leave one trailing space, which the join's
    // cleaning then merges: each joined text is counted one short to allow
    // for it.
    std::string joined;
    int characters = 0;
    auto join = [&](size_t i) {
      if (!joined.empty()) joined += ' ';
      joined += lineTexts[i].first;
      characters += counts[i] - 1;
      return characters > LINE_LIMIT + 1;
    };
    constexpr ptrdiff_t SMALL_LINE = 64;
    if (last - first <= SMALL_LINE) {
      candidates.clear();
      for (auto it = first; it != last; ++it)
        if (onLine(*it)) candidates.push_back(*it);
      // Left edge, then walk order: a stable sort by left edge.
      std::sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
        const double ax = lineTexts[a].second.minX(), bx = lineTexts[b].second.minX();
        return ax < bx || (ax == bx && a < b);
      });
      for (size_t i : candidates)
        if (join(i)) break;
    } else {
      for (size_t i : byLeft)
        if (onLine(i) && join(i)) break;
    }
    const std::string line = clean(joined, LINE_LIMIT);
    nlohmann::json& record = elements[entry.index];
    if (characterCount(line) >= MIN_CONTEXT) {
      record["context"] = prefixCharacters(line, CONTEXT_LIMIT);
      continue;
    }
    size_t tried = 0;
    for (auto it = entry.ancestors.rbegin(); it != entry.ancestors.rend() && tried < MAX_ANCESTORS; ++it, ++tried) {
      std::string text = clean(nodeText[static_cast<size_t>(*it)], ANCESTOR_TEXT_LIMIT);
      text = clean(without(std::move(text), entry.name), ANCESTOR_TEXT_LIMIT);
      const int length = characterCount(text);
      if (length < MIN_CONTEXT) continue;
      if (length <= CONTEXT_LIMIT) record["context"] = text;
      break;
    }
  }
}

}  // namespace vanu
