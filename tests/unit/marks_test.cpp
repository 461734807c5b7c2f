/*
 * Checks screenshots taken with marks, where each element of the window's snapshot gets an outline
 * and a label in the picture and an entry with its id and box in the reply. The tests decode the
 * JPEG and read the labels back, so the drawing, the reply and the context's lastSnapshot are held
 * against each other. The ids are then used in later requests, because a marked picture also
 * becomes the latest snapshot of its process.
 */
#include "capture/marks.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/orders.h"
#include "support/picture.h"

namespace vanu {
namespace {

using test::Harness;
using test::ORDERS_PID;
using test::ORDERS_WINDOW;
using test::isOutline;
using test::Label;
using test::Picture;
using test::readLabels;

TEST(Marks, EachElementIsOutlinedAndLabelledBesideItself) {
  // The window is 800 wide: 1024 leaves the picture at 800, since it is never enlarged, and 400
  // halves it, so the boxes must be scaled as well.
  for (int maxWidth : {1024, 400}) {
    SCOPED_TRACE(maxWidth);
    Harness h(test::ordersScenario());
    const json reply = h.call({{"cmd", "screenshot"}, {"windowId", ORDERS_WINDOW}, {"maxWidth", maxWidth}, {"marks", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    const Picture picture = test::decodeJpeg(reply["jpeg"]);
    ASSERT_EQ(picture.width, std::min(maxWidth, 800));

    // One mark for each element of the snapshot taken for the picture.
    const auto& listed = h.ctx->lastSnapshot[ORDERS_PID];
    ASSERT_EQ(reply["marks"].size(), listed.size());
    const std::vector<Label> labels = readLabels(picture);
    EXPECT_EQ(labels.size(), listed.size());
    for (const json& mark : reply["marks"]) {
      const std::string id = mark["id"];
      SCOPED_TRACE(id);
      EXPECT_TRUE(listed.contains(id));
      // The box is in picture pixels and covers x to x + w - 1, so the far edges are sampled one
      // pixel in, each at its middle.
      const int x = mark["x"], y = mark["y"], w = mark["w"], ht = mark["h"];
      // Another element's label may cover part of the outline, never all.
      EXPECT_TRUE(isOutline(picture, x + w / 2, y + ht - 1) || isOutline(picture, x + w / 2, y) ||
                  isOutline(picture, x + w - 1, y + ht / 2))
          << "the outline is drawn";
      // Its label reads its id, and touches its box.
      const auto label = std::find_if(labels.begin(), labels.end(), [&](const Label& l) { return l.text == id; });
      ASSERT_NE(label, labels.end());
      // The label must meet the box once that is grown by 2 pixels on each side. For x = 100 and w
      // = 50 it may start no further right than 152 and end no further left than 98.
      EXPECT_TRUE(label->x0 <= x + w + 2 && label->x1 >= x - 2 && label->y0 <= y + ht + 2 && label->y1 >= y - 2)
          << "label at " << label->x0 << "," << label->y0;
    }
  }
}

TEST(Marks, ThePictureIsTheLatestSnapshot) {
  Harness h(test::ordersScenario());
  const json reply = h.call({{"cmd", "screenshot"}, {"windowId", ORDERS_WINDOW}, {"marks", true}});
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  // The mark over the Sign button (400, 500 in the window at 100, 100) names it.
  std::string sign;
  // Taking off the window's origin puts the button's corner at (300, 400) in the picture, and
  // (310, 415) is a little inside it. With several marks over that point the last one listed wins.
  for (const json& mark : reply["marks"])
    if (mark["x"] <= 310 && mark["x"].get<int>() + mark["w"].get<int>() >= 310 && mark["y"] <= 415 &&
        mark["y"].get<int>() + mark["h"].get<int>() >= 415)
      sign = mark["id"];
  ASSERT_FALSE(sign.empty());
  // No snapshot was asked for, so the id can only come from the one taken for the picture.
  EXPECT_EQ(h.call({{"cmd", "perform"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW}, {"action", "click"},
                    {"elementId", sign}})
                .value("ok", false),
            true);
  EXPECT_EQ(h.call({{"cmd", "waitFor"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW}, {"until", {{"title", "signing"}}}})
                .value("ok", false),
            true)
      << "the press reached Sign";
  // Its listing is what the next changes count from.
  const json next = h.call({{"cmd", "snapshot"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW}, {"changes", true}});
  ASSERT_TRUE(next.contains("changes"));
  // With nothing removed the reply still carries the key, as an empty array.
  EXPECT_EQ(next["changes"]["removed"], json::array());
  EXPECT_EQ(next["changes"]["added"].size(), 2u) << "the dialog's buttons";
}

TEST(Marks, PlainPicturesAndOtherWindowsAreUntouched) {
  Harness h(test::ordersScenario());
  const json plain = h.call({{"cmd", "screenshot"}, {"windowId", ORDERS_WINDOW}});
  EXPECT_EQ(plain.value("ok", false), true);
  EXPECT_FALSE(plain.contains("marks"));
  EXPECT_FALSE(h.ctx->lastSnapshot.contains(ORDERS_PID)) << "a plain picture reads nothing";
  // This also shows that readLabels doesn't take the window's own text for labels.
  EXPECT_TRUE(readLabels(test::decodeJpeg(plain["jpeg"])).empty());
  EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", 999}, {"marks", true}}),
            (json{{"ok", false}, {"error", "window-not-found"}}));
}

}  // namespace
}  // namespace vanu
