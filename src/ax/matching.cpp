/*
 * Decides whether a text asked for matches a label or value on screen. Both sides are first
 * cleaned and lowercased by `normalized`, then compared from strict to loose: canonical equality,
 * whole-word containment and, for option lists, shared words. `bestMatch` picks one option or
 * none, while `valueMatches` judges a single element and compares numbers as numbers. Nothing is
 * kept between calls.
 */
#include "ax/matching.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <set>

#include "ax/readers.h"
#include "ax/text.h"
#include "core/fields.h"

namespace vanu {

using namespace platform;

namespace {

constexpr int MATCH_LIMIT = 100000;
// Shorter labels are not searched for inside the wanted text, where they could turn up by chance.
// They can still match by being equal to it.
constexpr int MIN_CONTAINED_LABEL = 4;
constexpr int MIN_WORD = 2;
// One shared word is too weak to choose an option.
constexpr int MIN_OVERLAP = 2;

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Gives composed and decomposed spellings of a character the same bytes. If ICU fails, the text
// comes back unchanged, so the comparison falls back to plain bytes.
std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString composed = normalizer->normalize(unicode(text), status);
  return U_FAILURE(status) ? std::string(text) : utf8(composed);
}

bool isWordCharacter(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// Uses the root locale, so lowercasing does not vary with the user's language.
std::string normalized(std::string_view text) {
  return utf8(unicode(clean(text, MATCH_LIMIT)).toLower(icu::Locale::getRoot()));
}

// For example, "open" is found in "re-open" but not in "reopen", and "page 1" is not found in
// "page 12".
bool holds(std::string_view hay, std::string_view needle) {
  // A letter or a number on either side would make it part of a longer
  // word. Found by bytes: UTF-8 matches where its characters do.
  auto wordAt = [&](UChar32 c) {
    // The UTF-8 macros give a negative value for malformed bytes, which count as a boundary here.
    if (c < 0) return false;
    const int8_t type = u_charType(c);
    return u_isalpha(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(hay.data());
  const auto length = static_cast<int32_t>(hay.size());
  // Moves on by one byte after a rejected hit, so a later or overlapping one can still succeed.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    if (at < hay.size() && U8_IS_TRAIL(bytes[at])) continue;
    if (at > 0) {
      auto i = static_cast<int32_t>(at);
      UChar32 before;
      U8_PREV(bytes, 0, i, before);
      if (wordAt(before)) continue;
    }
    if (const size_t end = at + needle.size(); end < hay.size()) {
      auto i = static_cast<int32_t>(end);
      UChar32 after;
      U8_NEXT(bytes, i, length, after);
      if (wordAt(after)) continue;
    }
    return true;
  }
  return false;
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

// Splits by whole user-visible characters, so an accent stored as a separate mark stays with its
// letter. Everything that is not a letter or number separates words: "save as..." gives "save" and
// "as".
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return out;
  const icu::UnicodeString u = unicode(text);
  breaks->setText(u);
  icu::UnicodeString word;
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    // Only the first code point of each character is tested; marks that follow it are carried
    // along.
    if (isWordCharacter(u.char32At(start))) {
      word.append(u, start, end - start);
    } else if (!word.isEmpty()) {
      out.push_back(utf8(word));
      word.remove();
    }
  }
  // A word that runs to the end of the text has no separator after it to store it.
  if (!word.isEmpty()) out.push_back(utf8(word));
  return out;
}

// Each pass covers all options before a looser one starts, so an exact label late in the list
// beats a partial one early on. Within the first three passes the earliest option wins; the word
// pass returns nothing on a tie.
std::optional<Element> bestMatch(const OptionList& options, std::string_view text) {
  const std::string want = normalized(text);
  std::vector<std::string> labels;
  labels.reserve(options.size());
  for (const auto& option : options) labels.push_back(normalized(option.first));

  for (size_t i = 0; i < options.size(); ++i)
    if (canonicallyEqual(labels[i], want)) return options[i].second;
  for (size_t i = 0; i < options.size(); ++i)
    if (holds(labels[i], want)) return options[i].second;
  for (size_t i = 0; i < options.size(); ++i)
    if (characterCount(options[i].first) >= MIN_CONTAINED_LABEL && holds(want, labels[i])) return options[i].second;

  std::set<std::string> wanted;
  for (const std::string& w : words(want))
    if (characterCount(w) >= MIN_WORD) wanted.insert(nfc(w));
  if (options.empty()) return std::nullopt;
  std::vector<std::pair<int, size_t>> scored;  // (score, position)
  for (size_t i = 0; i < options.size(); ++i) {
    int score = 0;
    // Wanting "export the pdf file", the label "file export" scores 2 and "file import" scores 1,
    // so the first is chosen. A word repeated in the label counts each time.
    for (const std::string& w : words(labels[i])) score += wanted.contains(nfc(w)) ? 1 : 0;
    scored.emplace_back(score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Applies to a lone option too, so being the only choice is not enough.
  if (scored[0].first < MIN_OVERLAP) return std::nullopt;
  if (scored.size() == 1) return options[scored[0].second].second;
  // Two options that share the top score are ambiguous, and none is returned.
  if (scored[1].first == scored[0].first) return std::nullopt;
  return options[scored[0].second].second;
}

bool valueMatches(Accessibility& ax, const Element& element, std::string_view text) {
  const std::string have = normalized(str(ax, element, "AXValue").value_or(""));
  const std::string want = normalized(text);
  if (!have.empty()) {
    const auto haveNumber = parseWholeNumber(have);
    const auto wantNumber = parseWholeNumber(want);
    // Final when both sides are numbers: unequal ones do not go on to the text comparison.
    if (haveNumber && wantNumber) return *haveNumber == *wantNumber;
  }
  // An empty wanted text matches only an empty value, and `holds` is never given an empty needle
  // from here.
  if (want.empty()) return have.empty();
  if (canonicallyEqual(have, want)) return true;
  return holds(have, want);
}

}  // namespace vanu
