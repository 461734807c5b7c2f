/*
 * Checks the screenshot command from its size arithmetic up to the finished reply. The first two
 * tests call captureSize and base64 directly; the others send json requests through Harness::call
 * to a simulated platform holding the window that chartWindow describes. Settings for that window
 * or for the whole scenario go in when a Harness is constructed, so a variation builds its own.
 * Results are judged by the reply, the decoded picture, the simulator's log of calls and the
 * harness clock.
 */
#include "capture/screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "capture/base64.h"
#include "support/harness.h"
#include "support/picture.h"

namespace vanu {
namespace {

using platform::Rect;
using test::Harness;

TEST(CaptureSize, ScalesDownKeepsProportionsNeverEnlarges) {
  struct Case {
    Rect frame;
    float scale;
    std::int64_t maxWidth;
    PixelSize expected;
  };
  // Frame times scale gives the pixels that maxWidth limits. The 29 row catches dividing before
  // multiplying: in doubles 29 / 100 × 100 comes out just under 29 and would be cut to 28. In the
  // last row 600 × INT64_MAX does not fit 64 bits, so an integer product with the raw limit would
  // overflow. Limits of zero or less still give one pixel, not an error.
  const Case cases[] = {
      {Rect::make(0, 0, 1440, 900), 2, 1024, {1024, 640}},   // 1800 × 1024 / 2880, exactly
      {Rect::make(0, 0, 1440, 901), 2, 1024, {1024, 640}},   // 640.7 cut towards zero
      {Rect::make(0, 0, 100, 100), 1, 29, {29, 29}},         // no pixel lost to rounding
      {Rect::make(0, 0, 400, 300), 2, 1024, {800, 600}},     // not enlarged
      {Rect::make(0, 0, 400, 300), 1, 400, {400, 300}},      // exactly the limit
      {Rect::make(0, 0, 1000, 3), 1, 100, {100, 1}},         // 0.3 pixels high is still one row
      {Rect::make(0, 0, 800, 600), 1, 0, {1, 1}},
      {Rect::make(0, 0, 800, 600), 1, -50, {1, 1}},
      {Rect::make(0, 0, 0, 0), 2, 1024, {1, 1}},             // an empty window
      {Rect::make(0, 0, 800, 600), 1, INT64_MAX, {800, 600}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(captureSize(c.frame, c.scale, c.maxWidth), c.expected)
        << c.frame.size.width << "x" << c.frame.size.height << " at " << c.scale << " to " << c.maxWidth;
}

TEST(Base64, StandardAlphabetWithPadding) {
  // Passes the length explicitly, so the bytes are taken by count and not up to a terminating
  // zero.
  auto encode = [](const std::string& s) {
    return base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foob"), "Zm9vYg==");
  EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The bits of fb ff bf regroup into the six-bit values 62, 63, 62, 63, the two places where the
  // standard alphabet differs from the URL variant.
  EXPECT_EQ(encode("\xfb\xff\xbf"), "+/+/");
}

// A 1440 × 900 window at scale 2 with a dark filled button in its lower
// right quarter and a text field at the top left.
json chartWindow(json windowExtra = json::object(), json scenarioExtra = json::object()) {
  json scenario = test::oneWindow(
      json::array({test::node("AXTextField", {40, 80, 400, 30}, {{"value", "Reason for visit"}}),
                   test::node("AXButton", {1000, 600, 300, 200}, {{"title", "Sign"}})}));
  // A reference into scenario, so these edits change the scenario itself. It must not be used
  // after scenario.update below, which may replace the windows list.
  json& window = scenario["windows"][0];
  window["bounds"] = {0, 0, 1440, 900};
  window["ax"]["frame"] = {0, 0, 1440, 900};
  window["scale"] = 2;
  // A braced empty list arrives as null.
  if (windowExtra.is_object()) window.update(windowExtra);
  // update merges top-level keys and replaces their values whole: an extra "windows" would discard
  // the window set up above.
  if (scenarioExtra.is_object()) scenario.update(scenarioExtra);
  return scenario;
}

TEST(Screenshot, PictureOfTheWindowAtTheComputedSize) {
  Harness h(chartWindow());
  const json reply = h.call({{"cmd", "screenshot"}, {"windowId", 5}});
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["width"], 1024);
  EXPECT_EQ(reply["height"], 640);
  const std::string text = reply["jpeg"].get<std::string>();
  // Nothing but base64 characters: a data-URL prefix or line breaks would fail here.
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  const test::Picture picture = test::decodeJpeg(text);
  ASSERT_EQ(picture.width, 1024);
  ASSERT_EQ(picture.height, 640);
  // The capture was configured at the final size, without the pointer.
  const auto calls = h.sim().calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "captureImage 5 1024x640"), calls.end());
  // Real pixels in the right places: the button (points 1000–1300 ×
  // 600–800, so pixels 711–924 × 426–568) is shaded, the empty body white,
  // the field's text dark.
  const int button = picture.brightness(760, 440);
  const int body = picture.brightness(500, 300);
  EXPECT_LT(button, body - 15);
  // Starts at the largest sum three 8-bit channels can give. The scan stays within the field,
  // which covers about 28–313 × 57–78 in pixels.
  int darkest = 3 * 255;
  for (int x = 30; x < 300; ++x)
    for (int y = 60; y < 75; ++y) darkest = std::min(darkest, picture.brightness(x, y));
  EXPECT_LT(darkest, 200) << "the field's text is drawn";
}

TEST(Screenshot, MaximumWidthFromTheRequest) {
  Harness h(chartWindow());
  // 2880 × 1800 pixels limited to 288 wide is a tenth, hence 180 high.
  EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", 5}, {"maxWidth", 288}}).value("height", 0), 180);
  // Not an integer: the default.
  EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", 5}, {"maxWidth", "288"}}).value("width", 0), 1024);
  EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", 5}, {"maxWidth", 288.5}}).value("width", 0), 1024);
  // A negative integer is still an integer, so it does not fall back to the default but shrinks
  // the picture to one pixel, which must still be a decodable JPEG.
  const json tiny = h.call({{"cmd", "screenshot"}, {"windowId", 5}, {"maxWidth", -3}});
  EXPECT_EQ(tiny.value("width", 0), 1);
  EXPECT_EQ(tiny.value("height", 0), 1);
  EXPECT_EQ(test::decodeJpeg(tiny["jpeg"]).width, 1);
}

TEST(Screenshot, Failures) {
  struct Case {
    const char* name;
    json windowExtra;
    json scenarioExtra;
    json request;
    std::string error;
  };
  // An error reported by the capture service is appended after "capture-failed: "; a call that
  // completes with neither result nor error gives the bare word. A window that is listed but not
  // shareable is answered like one that does not exist.
  const Case cases[] = {
      {"no window number", {}, {}, {{"cmd", "screenshot"}}, "windowId is required"},
      {"unknown window", {}, {}, {{"cmd", "screenshot"}, {"windowId", 77}}, "window-not-found"},
      {"listed but not shareable", {{"shareable", false}}, {}, {{"cmd", "screenshot"}, {"windowId", 5}},
       "window-not-found"},
      {"listing fails", {}, {{"shareableContent", "fails"}}, {{"cmd", "screenshot"}, {"windowId", 5}},
       "capture-failed: The simulated capture service could not list the windows."},
      {"capture fails", {{"capture", "fails"}}, {}, {{"cmd", "screenshot"}, {"windowId", 5}},
       "capture-failed: The simulated capture service could not capture the window."},
      {"capture brings nothing", {{"capture", "nothing"}}, {}, {{"cmd", "screenshot"}, {"windowId", 5}},
       "capture-failed"},
      {"listing brings nothing", {}, {{"shareableContent", "nothing"}}, {{"cmd", "screenshot"}, {"windowId", 5}},
       "capture-failed"},
  };
  for (const Case& c : cases) {
    Harness h(chartWindow(c.windowExtra, c.scenarioExtra));
    // Comparing the whole object also rules out extra fields in a failed reply. The parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(h.call(c.request), (json{{"ok", false}, {"error", c.error}})) << c.name;
  }
}

TEST(Screenshot, ConsentComesFirst) {
  Harness h(chartWindow({}, {{"consents", {{"screenRecording", false}}}}));
  // Window 77 does not exist, yet gets the same answer as 5: consent is checked before the window
  // is looked up.
  for (int window : {5, 77})
    EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", window}}),
              (json{{"ok", false}, {"error", "no-screen-recording"}}));
  for (const std::string& call : h.sim().calls()) {
    EXPECT_EQ(call.find("getShareableContent"), std::string::npos);
    EXPECT_EQ(call.find("captureImage"), std::string::npos);
  }
}

TEST(Screenshot, CaptureThatNeverCompletesGivesUpAfterEightSeconds) {
  for (const char* where : {"listing", "capture"}) {
    // Wrapped in std::string because == on two char pointers would compare addresses, not text.
    Harness h(std::string(where) == "listing" ? chartWindow({}, {{"shareableContent", "never"}})
                                             : chartWindow({{"capture", "never"}}));
    const auto before = h.clock.now();
    EXPECT_EQ(h.call({{"cmd", "screenshot"}, {"windowId", 5}}), (json{{"ok", false}, {"error", "capture-failed"}}))
        << where;
    // Measured on the harness clock and exact, whichever of the two stages hangs.
    EXPECT_EQ(h.clock.now() - before, std::chrono::seconds(8)) << where;
  }
}

}  // namespace
}  // namespace vanu
