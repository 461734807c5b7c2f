// Text as the clinician reads it: white space tidied, lengths and cuts in
// user-perceived characters (grapheme clusters, through ICU), never in
// bytes. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vanu {

// Tidies text: absent becomes "", every run of white space one space, the
// ends trimmed, and at most `max` user-perceived characters kept.
std::string clean(const std::optional<std::string>& text, int max = 200);
std::string clean(std::string_view text, int max = 200);
inline std::string clean(const std::string& text, int max = 200) { return clean(std::string_view(text), max); }
inline std::string clean(const char* text, int max = 200) { return clean(std::string_view(text), max); }

// `text` without the code points at either end for which `drop` is true.
std::string_view trimCodePoints(std::string_view text, bool (*drop)(char32_t));

// The longest window title or web address a reply carries, in
// user-perceived characters: any real one is far shorter, and a window
// that sets megabytes as its title must not make every reply that large.
inline constexpr int MAX_TITLE_LENGTH = 500;
inline constexpr int MAX_URL_LENGTH = 2000;

// The first `max` user-perceived characters of `text`.
std::string prefixCharacters(std::string_view text, int max);
// A list entry's text without the bullet a browser reads out before it
// ("• Oral" is the entry "Oral").
std::string withoutListMarker(std::string text);
// The number of user-perceived characters of `text`.
int characterCount(std::string_view text);

}  // namespace vanu
