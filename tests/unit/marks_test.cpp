#include "capture/marks.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/harness.h"
#include "support/orders.h"
#include "support/picture.h"

namespace vanu {
namespace {

using test::Harness;
using test::ORDERS_PID;
using test::ORDERS_WINDOW;
using test::Picture;

struct Label {
  int x0, y0, x1, y1;
  std::string text;
};

bool isLabel(const Picture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
  return p.rgb[at] > 170 && p.rgb[at + 1] > 140 && p.rgb[at + 2] < 110;
}

bool isOutline(const Picture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
  return p.rgb[at] > 150 && p.rgb[at + 1] < 100 && p.rgb[at + 2] > 70;
}

// The character whose glyph is nearest to what the picture shows at this
// glyph's place; '?' when none is near.
char readGlyph(const Picture& p, int x0, int y0, int scale) {
  char best = '?';
  int fewest = 4;  // wrong pixels allowed, of 35
  for (char c : std::string("n0123456789")) {
    const Glyph& glyph = *markGlyph(c);
    int wrong = 0;
    for (int row = 0; row < GLYPH_HEIGHT; ++row)
      for (int column = 0; column < GLYPH_WIDTH; ++column) {
        const bool ink = glyph[static_cast<size_t>(row)] & (1 << (GLYPH_WIDTH - 1 - column));
        const int x = x0 + column * scale + scale / 2, y = y0 + row * scale + scale / 2;
        wrong += ink != (p.brightness(x, y) < 300);
      }
    if (wrong < fewest) {
      fewest = wrong;
      best = c;
    }
  }
  return best;
}

// Finds every label on the picture by its colour and reads its text back.
std::vector<Label> readLabels(const Picture& p) {
  std::vector<Label> labels;
  std::vector<bool> seen(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (seen[static_cast<size_t>(y * p.width + x)] || !isLabel(p, x, y)) continue;
      Label l{x, y, x + 1, y + 1, ""};
      std::deque<std::pair<int, int>> queue{{x, y}};
      seen[static_cast<size_t>(y * p.width + x)] = true;
      while (!queue.empty()) {
        const auto [cx, cy] = queue.front();
        queue.pop_front();
        l.x0 = std::min(l.x0, cx), l.y0 = std::min(l.y0, cy), l.x1 = std::max(l.x1, cx + 1), l.y1 = std::max(l.y1, cy + 1);
        for (const auto& [nx, ny] : {std::pair{cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}}) {
          if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
          if (seen[static_cast<size_t>(ny * p.width + nx)] || !isLabel(p, nx, ny)) continue;
          seen[static_cast<size_t>(ny * p.width + nx)] = true;
          queue.emplace_back(nx, ny);
        }
      }
      if (l.y1 - l.y0 < 12) continue;  // a speck, not a label
      const int scale = static_cast<int>(std::lround((l.y1 - l.y0) / double(GLYPH_HEIGHT + 4)));
      const int count = static_cast<int>(std::lround(((l.x1 - l.x0) / double(scale) - 3) / (GLYPH_WIDTH + 1)));
      for (int i = 0; i < count; ++i)
        l.text += readGlyph(p, l.x0 + (2 + i * (GLYPH_WIDTH + 1)) * scale, l.y0 + 2 * scale, scale);
      labels.push_back(l);
    }
  return labels;
}

TEST(Marks, EachElementIsOutlinedAndLabelledBesideItself) {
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
      const int x = mark["x"], y = mark["y"], w = mark["w"], ht = mark["h"];
      // Another element's label may cover part of the outline, never all.
      EXPECT_TRUE(isOutline(picture, x + w / 2, y + ht - 1) || isOutline(picture, x + w / 2, y) ||
                  isOutline(picture, x + w - 1, y + ht / 2))
          << "the outline is drawn";
      // Its label reads its id, and touches its box.
      const auto label = std::find_if(labels.begin(), labels.end(), [&](const Label& l) { return l.text == id; });
      ASSERT_NE(label, labels.end());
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
  for (const json& mark : reply["marks"])
    if (mark["x"] <= 310 && mark["x"].get<int>() + mark["w"].get<int>() >= 310 && mark["y"] <= 415 &&
        mark["y"].get<int>() + mark["h"].get<int>() >= 415)
      sign = mark["id"];
  ASSERT_FALSE(sign.empty());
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
  EXPECT_EQ(next["changes"]["removed"], json::array());
  EXPECT_EQ(next["changes"]["added"].size(), 2u) << "the dialog's buttons";
}

TEST(Marks, PlainPicturesAndOtherWindowsAreUntouched) {
  Harness h(test::ordersScenario());
  const json plain = h.call({{"cmd", "screenshot"}, {"windowId", ORDERS_WINDOW}});
  EXPECT_EQ(plain.value("ok", false), true);
  EXPECT_FALSE(plain.contains("marks"));
  EXPECT_FALSE(h.ctx->lastSnapshot.contains(ORDERS_PID)) << "a plain picture reads nothing";
  EXPECT_TRUE(readLabels(test::decodeJpeg(plain["jpeg"])).empty());
  EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", 999}, {"marks", true}}),
            (json{{"ok", false}, {"error", "window-not-found"}}));
}

}  // namespace
}  // namespace vanu
