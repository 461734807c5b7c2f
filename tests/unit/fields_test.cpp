/*
 * Checks that whole decimal numbers parse across the full signed 64-bit range and that one step
 * past either end fails instead of wrapping.
 */
#include "core/fields.h"

#include <gtest/gtest.h>

#include <climits>

namespace vanu {
namespace {

TEST(WholeNumber, Parsing) {
  EXPECT_EQ(parseWholeNumber("+12"), 12);
  EXPECT_EQ(parseWholeNumber("-0012"), -12);
  EXPECT_EQ(parseWholeNumber("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseWholeNumber("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(parseWholeNumber("9223372036854775808"));
  EXPECT_FALSE(parseWholeNumber("-9223372036854775809"));
  // Only ASCII digits count, so Arabic-Indic ones fail.
  for (const char* bad : {"", "+", "-", "1.5", "1e3", " 1", "1 ", "0x10", "١٢"}) EXPECT_FALSE(parseWholeNumber(bad)) << bad;
}

}  // namespace
}  // namespace vanu
