// Context lines: after a walk, each element record gets the static text on
// its visual line, left to right, or else the text of a nearby container
// with its own name taken out. Works only on what the walk collected; makes
// no platform calls.
#include <algorithm>

#include "ax/readers.h"
#include "snapshot/walker.h"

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

void Walker::resolveContext() {
  // Line texts sorted by left edge once, keeping walk order among equal
  // edges: filtering this order gives each element its candidates already
  // sorted as a stable sort of them would.
  std::vector<size_t> byLeft(lineTexts.size());
  for (size_t i = 0; i < byLeft.size(); ++i) byLeft[i] = i;
  std::stable_sort(byLeft.begin(), byLeft.end(),
                   [this](size_t a, size_t b) { return lineTexts[a].second.minX() < lineTexts[b].second.minX(); });
  std::vector<int> counts(lineTexts.size());
  for (size_t i = 0; i < lineTexts.size(); ++i) counts[i] = characterCount(lineTexts[i].first);

  for (const Pending& entry : pendingContext) {
    const Rect& frame = entry.frame;
    const Rect grown = inset(frame, -1, -1);
    // Only the first LINE_LIMIT characters of the cleaned line matter, so
    // joining stops once the texts surely hold more. Line texts are clean
    // except that a cut may leave one trailing space, which the join's
    // cleaning then merges: each joined text is counted one short to allow
    // for it.
    std::string joined;
    int characters = 0;
    for (size_t i : byLeft) {
      if (characters > LINE_LIMIT + 1) break;
      const Rect& t = lineTexts[i].second;
      if (contains(grown, t)) continue;  // the element's own caption
      if (t.midY() < frame.minY() || t.midY() > frame.maxY()) continue;
      if (t.size.height >= 2.5 * frame.size.height + 8) continue;
      if (!joined.empty()) joined += ' ';
      joined += lineTexts[i].first;
      characters += counts[i] - 1;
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
