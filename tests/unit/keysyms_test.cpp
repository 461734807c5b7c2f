#include <gtest/gtest.h>

#include "platform/linux/keysyms.h"

namespace vanu::platform::x11 {
namespace {

// Characters are typed by the keysym layouts name them by: a German
// keyboard has EuroSign on AltGr-E, not U+20AC.
TEST(Keysyms, CharactersByTheNamesLayoutsUse) {
  struct Case {
    char32_t character;
    std::uint32_t keysym;
  };
  const Case cases[] = {
      {U'a', 'a'},         {U'Z', 'Z'},          {U'@', '@'},          {U'ß', 0xdf},
      {U'Ä', 0xc4},        {U'€', 0x20ac},       {U'\n', 0xff0d},      {U'\t', 0xff09},
      {U'→', 0x8fd},       {U'😀', 0x101f600},
  };
  for (const Case& c : cases) EXPECT_EQ(keysyms::keysymOfCharacter(c.character), c.keysym) << std::hex << static_cast<std::uint32_t>(c.character);
  EXPECT_EQ(keysyms::unicodeKeysymOf(0x20ac), 0x10020acU);
  EXPECT_EQ(keysyms::unicodeKeysymOf(0xff0d), 0x100000dU) << "Return stands for a carriage return";
  EXPECT_EQ(keysyms::keysymsOfText(u"a😀€"), (std::vector<std::uint32_t>{'a', 0x101f600, 0x20ac}));
}

}  // namespace
}  // namespace vanu::platform::x11
