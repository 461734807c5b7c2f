#include "ax/matching.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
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
constexpr int MIN_CONTAINED_LABEL = 4;
constexpr int MIN_WORD = 2;
constexpr int MIN_OVERLAP = 2;

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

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

// Every character (extended grapheme cluster) is taken literally; ASCII
// punctuation is escaped, everything else stands for itself.
icu::UnicodeString escaped(std::string_view needle) {
  icu::UnicodeString out;
  const icu::UnicodeString in = unicode(needle);
  for (int32_t i = 0; i < in.length(); ++i) {
    const char16_t c = in.charAt(i);
    if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) out.append(u'\\');
    out.append(c);
  }
  return out;
}

}  // namespace

std::string normalized(std::string_view text) {
  return utf8(unicode(clean(text, MATCH_LIMIT)).toLower(icu::Locale::getRoot()));
}

bool holds(std::string_view hay, std::string_view needle) {
  icu::UnicodeString pattern(u"(^|[^\\p{L}\\p{N}])");
  pattern.append(escaped(needle));
  pattern.append(u"($|[^\\p{L}\\p{N}])");
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject = unicode(hay);
  icu::RegexMatcher matcher(pattern, subject, 0, status);
  if (U_FAILURE(status)) return false;
  const bool found = matcher.find(status);
  return U_SUCCESS(status) && found;
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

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
    if (isWordCharacter(u.char32At(start))) {
      word.append(u, start, end - start);
    } else if (!word.isEmpty()) {
      out.push_back(utf8(word));
      word.remove();
    }
  }
  if (!word.isEmpty()) out.push_back(utf8(word));
  return out;
}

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
    for (const std::string& w : words(labels[i])) score += wanted.contains(nfc(w)) ? 1 : 0;
    scored.emplace_back(score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored[0].first < MIN_OVERLAP) return std::nullopt;
  if (scored.size() == 1) return options[scored[0].second].second;
  if (scored[1].first == scored[0].first) return std::nullopt;
  return options[scored[0].second].second;
}

bool valueMatches(Accessibility& ax, const Element& element, std::string_view text) {
  const std::string have = normalized(str(ax, element, "AXValue").value_or(""));
  const std::string want = normalized(text);
  if (!have.empty()) {
    const auto haveNumber = parseWholeNumber(have);
    const auto wantNumber = parseWholeNumber(want);
    if (haveNumber && wantNumber) return *haveNumber == *wantNumber;
  }
  if (want.empty()) return have.empty();
  if (canonicallyEqual(have, want)) return true;
  return holds(have, want);
}

}  // namespace vanu
