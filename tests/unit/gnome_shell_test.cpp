/*
 * Parses one hand-written list of six entries and checks the three that survive: a complete
 * Wayland window, a minimised Xwayland dialog and one with unusable optional fields. Order is
 * kept, so results are read by index.
 */
#include "platform/gnome/shell.h"

#include <gtest/gtest.h>

namespace vanu::platform::gnome {
namespace {

// The extension's window list as the backend takes it: a Wayland window
// measures from its buffer, one from Xwayland from the screen, and what
// the protocol cannot carry is left out.
TEST(GnomeShell, WindowListOfTheExtension) {
  const auto windows = topLevelsOf(R"([
    {"id": 7, "pid": 812, "title": "Chart", "wmClass": "chart", "appId": "org.example.Chart", "type": 0,
     "x11": false, "frame": [50, 82, 460, 377], "buffer": [24, 59, 512, 429], "minimized": false,
     "onScreen": true, "focus": true},
    {"id": 8, "pid": 900, "title": "Java", "wmClass": "Swing", "appId": "", "type": 4, "x11": true,
     "frame": [0, 0, 300, 200], "buffer": [0, 0, 300, 200], "minimized": true, "onScreen": false, "focus": false},
    {"id": 4294967296, "pid": 1, "frame": [0, 0, 1, 1], "buffer": [0, 0, 1, 1]},
    {"id": 9, "pid": 1, "frame": [0, 0, 1], "buffer": [0, 0, 1, 1]},
    {"id": 10, "pid": -4, "title": 5, "type": 11, "frame": [1, 2, 3, 4], "buffer": [1, 2, 3, 4]},
    "not a window"
  ])");
  // Dropped are the id 4294967296, one more than 32 bits hold, the frame with three numbers and
  // the bare string.
  ASSERT_EQ(windows.size(), 3u);
  const TopLevel& chart = windows[0];
  EXPECT_EQ(chart.id, 7u);
  EXPECT_EQ(chart.pid, 812);
  EXPECT_EQ(chart.name, "Chart");
  EXPECT_EQ(chart.applicationId, "org.example.Chart");
  EXPECT_EQ(chart.kind, WindowKind::normal);
  EXPECT_EQ(chart.frame, Rect::make(50, 82, 460, 377));
  EXPECT_EQ(chart.content, Rect::make(24, 59, 512, 429));
  EXPECT_TRUE(chart.relativeExtents);
  EXPECT_TRUE(chart.onScreen && chart.focused && !chart.hidden);

  const TopLevel& java = windows[1];
  EXPECT_FALSE(java.relativeExtents) << "Xwayland clients give screen positions";
  EXPECT_EQ(java.kind, WindowKind::dialog);
  // An empty appId is reported as absent, not as an empty string.
  EXPECT_EQ(java.applicationId, std::nullopt);
  EXPECT_TRUE(java.hidden && !java.onScreen);

  // A negative pid or a title that is not a string costs only that field, not the window.
  const TopLevel& odd = windows[2];
  EXPECT_EQ(odd.pid, std::nullopt);
  EXPECT_EQ(odd.name, "");
  EXPECT_EQ(odd.kind, WindowKind::tooltip);
  // Text that is not valid JSON yields an empty list, not an exception.
  EXPECT_TRUE(topLevelsOf("{").empty());
}

}  // namespace
}  // namespace vanu::platform::gnome
