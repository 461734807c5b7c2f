/*
 * Checks the readers that turn raw accessibility attributes into plain values, where a failed or
 * mistyped read yields nothing instead of an error. The reader tests build a Harness over a
 * simulated desktop, look elements up by scenario id and pass them to the readers. No state
 * carries over, since each test makes its own Harness. The rectangle test needs no desktop and
 * checks rounding and the JSON form.
 */
#include "ax/readers.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;

// The window's direct children are counted by a test, so adding or removing one changes an
// expected number there.
json readerScenario() {
  return json::parse(R"({
    "apps": [{"pid": 812, "name": "Chart"}],
    "frontmost": 812,
    "windows": [{"number": 1, "pid": 812, "bounds": [0, 0, 400, 300], "ax": {"id": "w", "role": "AXWindow", "children": [
      {"id": "attributed", "role": "AXStaticText", "attrs": {"AXTitle": {"attributed": "Rich title"}}},
      {"id": "checkbox", "role": "AXCheckBox", "value": 1, "frame": [1, 2, 3, 4]},
      {"id": "no-size", "role": "AXButton", "attrs": {"AXPosition": {"point": [5, 5]}}},
      {"id": "position-text", "role": "AXButton", "attrs": {"AXPosition": "5,5", "AXSize": {"size": [5, 5]}}},
      {"id": "swapped", "role": "AXButton", "attrs": {"AXPosition": {"size": [7, 7]}, "AXSize": {"size": [8, 9]}}},
      {"id": "failing", "role": "AXButton", "failAttrs": {"AXTitle": -25204, "AXChildren": -25202}},
      {"id": "secure-role", "role": "AXSecureTextField"},
      {"id": "secure-subrole", "role": "AXTextField", "subrole": "AXSecureTextField"},
      {"id": "mixed-children", "role": "AXGroup", "attrs": {"AXChildren": [{"element": "w"}, "text"]}}
    ]}}]})");
}

TEST(Readers, FailuresBecomeAbsence) {
  Harness h(readerScenario());
  auto& ax = h.sim().accessibility();
  auto el = [&](const char* id) { return h.sim().element(id); };
  EXPECT_EQ(str(ax, el("attributed"), "AXTitle"), "Rich title");
  // The attribute exists with the number 1, as the attr check below shows, so it is the type that
  // makes str come back empty.
  EXPECT_FALSE(str(ax, el("checkbox"), "AXValue")) << "numbers are never text";
  EXPECT_TRUE(attr(ax, el("checkbox"), "AXValue"));
  EXPECT_FALSE(str(ax, el("failing"), "AXTitle"));
  EXPECT_TRUE(children(ax, el("failing")).empty());
  // One text entry discards the whole list: the valid element "w" beside it is not returned
  // either.
  EXPECT_TRUE(children(ax, el("mixed-children")).empty()) << "a list that is not all elements";
  EXPECT_EQ(children(ax, el("w")).size(), 9u);
  EXPECT_TRUE(actions(ax, el("checkbox")).empty());
}

TEST(Readers, FrameNeedsBothGeometryValues) {
  Harness h(readerScenario());
  auto& ax = h.sim().accessibility();
  EXPECT_EQ(frameOf(ax, h.sim().element("checkbox")), platform::Rect::make(1, 2, 3, 4));
  EXPECT_FALSE(frameOf(ax, h.sim().element("no-size")));
  // The size here is valid, but a position that is plain text, not a geometry value, voids the
  // whole frame.
  EXPECT_FALSE(frameOf(ax, h.sim().element("position-text")));
  // A geometry value of the wrong kind leaves its half at zero.
  EXPECT_EQ(frameOf(ax, h.sim().element("swapped")), platform::Rect::make(0, 0, 8, 9));
}

TEST(Readers, SecureFieldsByRoleOrSubrole) {
  Harness h(readerScenario());
  auto& ax = h.sim().accessibility();
  EXPECT_TRUE(isSecure(ax, h.sim().element("secure-role")));
  EXPECT_TRUE(isSecure(ax, h.sim().element("secure-subrole")));
  EXPECT_FALSE(isSecure(ax, h.sim().element("checkbox")));
  EXPECT_FALSE(isSecure(ax, platform::Element()));
}

TEST(Readers, PidsAndApplications) {
  Harness h(readerScenario());
  EXPECT_EQ(pidOf(h.sim().accessibility(), h.sim().element("checkbox")), 812);
  EXPECT_EQ(pidOf(h.sim().accessibility(), h.sim().accessibility().createSystemWide()), 0);
  EXPECT_EQ(frontmostPid(h.sim()), 812);
  EXPECT_FALSE(bundleId(h.sim().workspace(), 812)) << "an application without an identifier";
  EXPECT_FALSE(bundleId(h.sim().workspace(), 999));
}

TEST(Readers, FrontmostFallsBackToTheWorkspace) {
  // Without accessibility the focused application cannot be read.
  Harness h(json{{"consents", {{"accessibility", false}}}, {"apps", {{{"pid", 5}}}}, {"frontmost", 5}});
  EXPECT_EQ(frontmostPid(h.sim()), 5);
  // With no applications and no frontmost entry, the answer is absent rather than pid 0.
  Harness none(json::object());
  EXPECT_FALSE(frontmostPid(none.sim()));
}

TEST(RectJson, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(rectJSON(platform::Rect::make(10.5, -3.5, 99.49, 0.5)), (json{{"x", 11}, {"y", -4}, {"w", 99}, {"h", 1}}));
  // -2.5 must give -3; adding a half and taking the floor would give -2.
  EXPECT_EQ(rectJSON(platform::Rect::make(-0.4, -2.5, 1e6, 0)), (json{{"x", 0}, {"y", -3}, {"w", 1000000}, {"h", 0}}));
  // JSON equality treats 3 and 3.0 as equal, so only the dumped text proves that the numbers are
  // written as integers.
  EXPECT_EQ(rectJSON(platform::Rect::make(1, 2, 3, 4)).dump(), R"({"h":4,"w":3,"x":1,"y":2})");
}

}  // namespace
}  // namespace vanu
