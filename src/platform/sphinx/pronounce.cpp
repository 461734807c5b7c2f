#include "platform/sphinx/pronounce.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace vanu::platform::sphinx {

namespace {

// Names the dictionary cannot know, as people say them.
const std::map<std::string, std::string> FIXED = {{"vanu", "V AE N UW"}};

// Letter names, for initialisms such as MRN.
const char* const LETTERS[26] = {
    "EY",      "B IY",        "S IY",      "D IY",   "IY",     "EH F",     "JH IY",   "EY CH",  "AY",
    "JH EY",   "K EY",        "EH L",      "EH M",   "EH N",   "OW",       "P IY",    "K Y UW", "AA R",
    "EH S",    "T IY",        "Y UW",      "V IY",   "D AH B AH L Y UW", "EH K S", "W AY",   "Z IY"};

std::string lower(const std::string& word) {
  std::string out = word;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isInitialism(const std::string& word) {
  return word.size() >= 2 && word.size() <= 6 &&
         std::all_of(word.begin(), word.end(), [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
}

// The split of `word` into the fewest dictionary words of two letters or
// more (athenahealth = athena + health), or none.
std::optional<std::string> compound(const std::string& word, const Lookup& lookup) {
  constexpr size_t LONGEST = 48;  // bounds the quadratic search
  const size_t n = word.size();
  if (n < 4 || n > LONGEST) return std::nullopt;
  std::vector<std::optional<std::string>> best(n + 1);  // phones of word[0, i)
  std::vector<int> parts(n + 1, 0);
  best[0] = "";
  for (size_t end = 2; end <= n; ++end)
    for (size_t start = 0; start + 2 <= end; ++start) {
      if (!best[start] || (best[end] && parts[start] + 1 >= parts[end])) continue;
      // A whole-word match is not a compound.
      if (start == 0 && end == n) continue;
      const auto phones = lookup(word.substr(start, end - start));
      if (!phones) continue;
      std::string joined = *best[start];
      if (!joined.empty()) joined += ' ';
      joined += *phones;
      best[end] = std::move(joined);
      parts[end] = parts[start] + 1;
    }
  return best[n];
}

}  // namespace

std::optional<std::string> pronounce(const std::string& word, const Lookup& lookup) {
  const std::string key = lower(word);
  if (const auto fixed = FIXED.find(key); fixed != FIXED.end()) return fixed->second;
  if (const auto whole = lookup(key)) return whole;
  if (isInitialism(word)) {
    std::string phones;
    for (char c : word) {
      if (!phones.empty()) phones += ' ';
      phones += LETTERS[c - 'A'];
    }
    return phones;
  }
  return compound(key, lookup);
}

}  // namespace vanu::platform::sphinx
