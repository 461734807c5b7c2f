/*
 * Checks how platform values convert to text, integers and elements, when two elements are equal,
 * and which edges belong to a rectangle. A conversion that does not apply gives an empty optional
 * instead of a default, so a caller can tell "no number" from 0.
 */
#include "platform/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/geometry.h"

namespace vanu::platform {
namespace {

TEST(Value, TextComesFromPlainAndAttributedStringsOnly) {
  EXPECT_EQ(Value("plain").text(), "plain");
  EXPECT_EQ(Value(AttributedString{"rich"}).text(), "rich");
  EXPECT_FALSE(Value(1).text());
  EXPECT_FALSE(Value(true).text());
  EXPECT_FALSE(Value(Url{"https://x"}).text());
}

TEST(Value, IntegerCutsFractionsTowardsZeroAndRejectsWhatDoesNotFit) {
  EXPECT_EQ(Value(7).integer(), 7);
  EXPECT_EQ(Value(-2.9).integer(), -2);
  EXPECT_EQ(Value(2.9).integer(), 2);
  // Converting NaN or a double this large to an integer is undefined in C++, so the range has to
  // be checked first.
  EXPECT_FALSE(Value(1e300).integer());
  EXPECT_FALSE(Value(std::nan("")).integer());
  EXPECT_FALSE(Value("7").integer());
  EXPECT_FALSE(Value(true).integer());
}

struct TestHandle final : ElementHandle {
  explicit TestHandle(int k) : key(k) {}
  bool sameAs(const ElementHandle& other) const override {
    // A handle of another type makes the cast null, and the two count as different.
    auto* o = dynamic_cast<const TestHandle*>(&other);
    return o && o->key == key;
  }
  int key;
};

TEST(Value, ElementsCompareByWhatTheyName) {
  Element a(std::make_shared<TestHandle>(1)), b(std::make_shared<TestHandle>(1)), c(std::make_shared<TestHandle>(2));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, Element());
  EXPECT_EQ(Element(), Element());
  EXPECT_EQ(Value(Value::List{Value(a), Value(c)}).elements()->size(), 2u);
  // One entry that is no element empties the whole result.
  EXPECT_FALSE(Value(Value::List{Value(a), Value("x")}).elements());
  EXPECT_FALSE(Value(a).elements());
}

TEST(Geometry, EdgesFollowTheWindowServersRules) {
  const Rect r = Rect::make(0, 0, 10, 10);
  EXPECT_TRUE(contains(r, Point{0, 0}));
  EXPECT_FALSE(contains(r, Point{10, 5}));
  EXPECT_FALSE(intersects(r, Rect::make(10, 0, 5, 5)));  // touching edges only
  EXPECT_TRUE(intersects(r, Rect::make(9.5, 0, 5, 5)));
  EXPECT_EQ(intersection(r, Rect::make(5, 5, 10, 10)), Rect::make(5, 5, 5, 5));
  // A negative inset grows the rectangle by 1 on each side, to exactly the one it must contain.
  EXPECT_TRUE(contains(inset(r, -1, -1), Rect::make(-1, -1, 12, 12)));
  EXPECT_FALSE(contains(r, Rect::make(-1, 0, 5, 5)));
  EXPECT_EQ(Rect::make(10, 10, -4, -6).standardized(), Rect::make(6, 4, 4, 6));
}

}  // namespace
}  // namespace vanu::platform
