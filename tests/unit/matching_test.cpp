#include "ax/matching.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;
using test::node;
using test::oneWindow;

// Options labelled by `labels`, each its own element, and the index of the
// one bestMatch picks (-1 for none).
int pick(const std::vector<std::string>& labels, const std::string& text) {
  json kids = json::array();
  for (size_t i = 0; i < labels.size(); ++i) kids.push_back(node("AXMenuItem", {}, {{"id", "o" + std::to_string(i)}}));
  Harness h(oneWindow(kids));
  OptionList options;
  for (size_t i = 0; i < labels.size(); ++i) options.emplace_back(labels[i], h.sim().element("o" + std::to_string(i)));
  const auto best = bestMatch(options, text);
  if (!best) return -1;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].second == *best) return static_cast<int>(i);
  return -2;
}

TEST(BestMatch, Passes) {
  struct Case {
    std::vector<std::string> labels;
    std::string text;
    int expected;
  };
  const std::string composed = "Caf\xC3\xA9";      // é as one code point
  const std::string decomposed = "Cafe\xCC\x81";   // e + combining acute
  const std::vector<Case> cases = {
      {{"Yes", "No"}, "  YES ", 0},
      {{"Left knee pain", "Right knee pain"}, "right knee pain, moderate", 1},
      {{"No", "Not applicable"}, "no thanks", -1},
      {{"Return visit in 2 weeks", "Return visit in 4 weeks"}, "weeks return 2", -1},
      {{"Chest pain", "Abdominal pain"}, "pain in chest", 0},
      {{"pain pain", "pain relief"}, "pain", 0},            // pass 2: first that holds it
      {{"Smith, John", "Smith, Jane"}, "Dr. Smith", -1},
      {{"Established patient"}, "established", 0},
      {{"Johnson"}, "john", -1},
      {{decomposed}, composed, 0},                          // canonical equivalence in pass 1
      {{"Other: " + decomposed + " visit"}, "cafe\xCC\x81 visit", 0},
      {{"ÉCHO"}, "écho", 0},                                // full lower-casing
      {{"Straße"}, "STRASSE", -1},                          // lower-casing does not fold ß
      {{"Боль в груди", "Боль в животе"}, "боль в груди", 0},
      {{"Боль в груди"}, "груд", -1},                      // whole words only, in any script
      {{"頭痛"}, "頭痛", 0},
      {{"Visit (follow-up)"}, "follow-up", 0},              // pattern characters are literal
      {{"a.b"}, "axb", -1},
      {{"-x"}, "", 0},                                      // pass 2 with an empty want: two separators
      {{"Yes", "No"}, "", -1},
      {{}, "anything", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(c.labels, c.text), c.expected) << c.text;
}

TEST(BestMatch, WordOverlapCountsRepeatsAndNeedsAUniqueBest) {
  EXPECT_EQ(pick({"pain pain"}, "pain killers"), 0) << "a repeated wanted word scores twice";
  EXPECT_EQ(pick({"chest pain", "chest pain"}, "pain of the chest"), -1);
  EXPECT_EQ(pick({"x", "chest pain mild"}, "mild chest"), 1);
}

TEST(Holds, WholePhrases) {
  EXPECT_TRUE(holds("left knee pain", "knee pain"));
  EXPECT_TRUE(holds("pain: knee pain, mild", "knee pain"));
  EXPECT_FALSE(holds("johnson", "john"));
  EXPECT_TRUE(holds("(a+b)*c", "a+b"));
  EXPECT_FALSE(holds("école", "cole"));
  EXPECT_TRUE(holds("日本 語", "語"));
}

// The phrase test as a regular expression says it, for the cross-check:
// the needle literally, neither side a letter or a number.
bool holdsByPattern(const std::string& hay, const std::string& needle) {
  icu::UnicodeString pattern(u"(^|[^\\p{L}\\p{N}])\\Q");
  pattern.append(icu::UnicodeString::fromUTF8(needle));
  pattern.append(u"\\E($|[^\\p{L}\\p{N}])");
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(hay);
  icu::RegexMatcher matcher(pattern, subject, 0, status);
  const bool found = U_SUCCESS(status) && matcher.find(status);
  return U_SUCCESS(status) && found;
}

TEST(Holds, AgreesWithThePatternOnMixedScripts) {
  // Letters, numbers of three kinds, a combining mark, punctuation, space,
  // CJK: every boundary case between them.
  const std::vector<std::string> pieces = {"a", "b", "1", "\u2167", "\u00bd", "\u0301", "-", " ", "\u8a9e", "é", "+"};
  std::mt19937 random(7);
  auto text = [&](size_t most) {
    std::string out;
    for (size_t n = random() % (most + 1); n > 0; --n) out += pieces[random() % pieces.size()];
    return out;
  };
  for (int i = 0; i < 4000; ++i) {
    const std::string needle = text(3);
    const std::string hay = text(4) + (random() % 2 ? needle : std::string()) + text(4);
    ASSERT_EQ(holds(hay, needle), holdsByPattern(hay, needle)) << "'" << hay << "' '" << needle << "'";
  }
}

TEST(Normalized, CleansAndLowerCases) {
  EXPECT_EQ(normalized("  Mixed\tCASE\n text "), "mixed case text");
  EXPECT_EQ(normalized("İ"), "i\xCC\x87");  // full mapping, not a locale's
  EXPECT_EQ(normalized(""), "");
}

TEST(ValueMatches, Cases) {
  struct Case {
    json value;  // null: no value
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"007", "7", true},        {"7.0", "7", true},          {"Johnson", "john", false},
      {"Smith,  John", "john", true}, {nullptr, "", true},    {"x", "", false},
      {1, "", true},             {1, "1", false},             {"12", "+12", true},
      {"12", "13", false},       {"", "0", false},            {"ten", "10", false},
      {{{"attributed", "Annual Wellness"}}, "annual wellness", true},
      {"99999999999999999999", "99999999999999999999", true},  // past 64 bits: compared as text
  };
  for (const Case& c : cases) {
    json field = node("AXTextField", {0, 0, 10, 10}, {{"id", "f"}});
    if (!c.value.is_null()) field["value"] = c.value;
    Harness h(oneWindow(json::array({field})));
    EXPECT_EQ(valueMatches(h.sim().accessibility(), h.sim().element("f"), c.text), c.matches)
        << c.value << " vs " << c.text;
  }
}

TEST(Words, SplitOnNonLettersAndNumbers) {
  EXPECT_EQ(words("knee-pain, 2x  grade\xC2\xB2"), (std::vector<std::string>{"knee", "pain", "2x", "grade\xC2\xB2"}));
  EXPECT_EQ(words("e\xCC\x81t\xC3\xA9"), std::vector<std::string>{"e\xCC\x81t\xC3\xA9"});
  EXPECT_TRUE(words(" ,. ").empty());
}

}  // namespace
}  // namespace vanu
