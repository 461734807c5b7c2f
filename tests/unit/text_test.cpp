#include "ax/text.h"

#include <gtest/gtest.h>

namespace vanu {
namespace {

TEST(Clean, TidiesWhiteSpaceAndCutsCharacters) {
  struct Case {
    std::optional<std::string> text;
    int max;
    std::string expected;
  };
  const std::string e = "e\xCC\x81";            // e + combining acute: one character
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // a flag: two code points, one character
  const std::vector<Case> cases = {
      {"   first \n\n  second\t", 200, "first second"},
      {std::nullopt, 200, ""},
      {std::string(250, 'x'), 200, std::string(200, 'x')},
      {"a\xC2\xA0\xE2\x80\x83" "b", 200, "a b"},       // no-break and em spaces are white space
      {"\xE2\x80\xA8line\xE2\x80\xA9", 200, "line"},   // line and paragraph separators
      {"a\x0B" "b", 200, "a\x0B" "b"},                 // a vertical tab stays inside
      {"\x0B" "a\x0B", 200, "a"},                      // but is trimmed at the ends
      {e + e + e, 2, e + e},
      {flag + flag + "x", 2, flag + flag},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.text, c.max), c.expected) << c.text.value_or("(absent)");
  EXPECT_EQ(clean(std::optional<std::string>("  x  ")), "x");
  EXPECT_EQ(characterCount(e + flag + "ab"), 4);
}

}  // namespace
}  // namespace vanu

namespace vanu {
namespace {

TEST(Text, AListEntryLosesTheBulletReadBeforeIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xE2\x80\xA2 Oral", "Oral"}, {"\xE2\x97\xA6 Oral", "Oral"}, {"\xE2\x80\xA2Oral", "\xE2\x80\xA2Oral"},
      {"Oral \xE2\x80\xA2 IV", "Oral \xE2\x80\xA2 IV"}, {"\xE2\x80\xA2 ", "\xE2\x80\xA2 "}, {"", ""}};
  for (const auto& [text, entry] : cases) EXPECT_EQ(withoutListMarker(text), entry) << text;
}

}  // namespace
}  // namespace vanu
