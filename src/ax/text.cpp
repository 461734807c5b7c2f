// Text tidying on ICU: Unicode white space and user-perceived characters
// (extended grapheme clusters).
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "ax/readers.h"

#include "ax/text.h"

namespace vanu {

namespace {

// What a regular expression's "\s" matches: [\t\n\f\r\p{Z}].
bool isRegexSpace(UChar32 c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// Byte offsets of grapheme boundaries come from a character break iterator;
// making one is costly, so each thread keeps its own.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  return iterator.get();
}

// The byte length of the first `max` characters of `text` (all of it when it
// has no more), and how many characters that is.
std::pair<size_t, int> measure(std::string_view text, int max) {
  icu::BreakIterator* breaks = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status) || !breaks) {
    utext_close(ut);
    return {text.size(), 0};
  }
  breaks->setText(ut, status);
  int count = 0;
  size_t bytes = 0;
  while (count < max) {
    const int32_t next = breaks->next();
    if (next == icu::BreakIterator::DONE) break;
    bytes = static_cast<size_t>(next);
    ++count;
  }
  // The iterator keeps a reference to the text; point it elsewhere before
  // the text goes.
  static const icu::UnicodeString nothing;
  breaks->setText(nothing);
  utext_close(ut);
  return {bytes, count};
}

// In ASCII text without carriage returns every byte is one character (a
// carriage return joins a following line feed), so no iterator is needed.
bool simpleAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  return true;
}

}  // namespace

std::string prefixCharacters(std::string_view text, int max) {
  if (max < 0) max = 0;
  if (text.size() <= static_cast<size_t>(max)) return std::string(text);
  if (simpleAscii(text)) return std::string(text.substr(0, static_cast<size_t>(max)));
  return std::string(text.substr(0, measure(text, max).first));
}

int characterCount(std::string_view text) {
  if (simpleAscii(text)) return static_cast<int>(text.size());
  return measure(text, INT32_MAX).second;
}

std::string withoutListMarker(std::string text) {
  for (std::string_view marker : {"\xE2\x80\xA2 ", "\xE2\x97\xA6 ", "\xE2\x96\xAA ", "\xE2\x80\xA3 "})
    if (text.size() > marker.size() && std::string_view(text).starts_with(marker)) return text.substr(marker.size());
  return text;
}

std::string clean(std::string_view text, int max) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  bool inSpace = false;
  for (int32_t i = 0; i < length;) {
    // ASCII needs no decoding: of it, "\s" matches tab, line feed, form
    // feed, carriage return and space.
    const char byte = text[static_cast<size_t>(i)];
    if (static_cast<unsigned char>(byte) < 0x80) {
      ++i;
      if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
        if (!inSpace) out.push_back(' ');
        inSpace = true;
      } else {
        out.push_back(byte);
        inSpace = false;
      }
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && isRegexSpace(c)) {
      if (!inSpace) out.push_back(' ');
      inSpace = true;
      continue;
    }
    inSpace = false;
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  // Trim Unicode white space and line breaks at both ends; inner runs are
  // already single spaces.
  return prefixCharacters(trimCodePoints(out, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }),
                          max);
}

std::string_view trimCodePoints(std::string_view text, bool (*drop)(char32_t)) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string clean(const std::optional<std::string>& text, int max) {
  return text ? clean(std::string_view(*text), max) : std::string();
}

}  // namespace vanu
