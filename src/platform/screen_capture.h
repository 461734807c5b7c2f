// The screen-capture service: the shareable windows and a picture of one
// window alone at a chosen pixel size. Both calls return at once; their
// completions run later on a backend queue, exactly once each.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/value.h"

namespace vanu::platform {

struct CaptureError {
  std::string localizedDescription;
};

struct ShareableWindow {
  WindowNumber windowID = 0;
  Rect frame;                   // points
  float pointPixelScale = 1.0;  // what a desktop-independent filter of it reports
};

// Pixels, 8-bit RGB, row after row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

class ScreenCapture {
 public:
  using ContentCompletion =
      std::function<void(std::optional<std::vector<ShareableWindow>>, std::optional<CaptureError>)>;
  using ImageCompletion = std::function<void(std::optional<Image>, std::optional<CaptureError>)>;

  ScreenCapture() = default;
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;
  virtual ~ScreenCapture() = default;

  virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                   ContentCompletion completion) = 0;
  virtual void captureImage(const ShareableWindow& window, int width, int height, bool showsCursor,
                            ImageCompletion completion) = 0;
};

}  // namespace vanu::platform
