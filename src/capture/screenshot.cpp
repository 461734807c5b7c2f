#include "capture/screenshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "capture/base64.h"
#include "capture/jpeg.h"
#include "core/reply.h"
#include "core/context.h"

namespace vanu {

using nlohmann::json;
using namespace platform;

namespace {

constexpr auto CAPTURE_LIMIT = std::chrono::seconds(8);

json timeoutReply() { return failure("capture-failed"); }

// Shared by the waiting command and the capture task, which may finish
// after the wait has given up. Written at most once.
struct ReplySlot {
  std::mutex lock;
  json reply = timeoutReply();
  bool stored = false;
  Semaphore done{0};

  void store(json value) {
    {
      std::lock_guard guard(lock);
      if (!stored) reply = std::move(value);
      stored = true;
    }
    done.release();
  }
  // Signals without a reply: the slot keeps the time-out reply.
  void giveUp() { done.release(); }
  json read() {
    std::lock_guard guard(lock);
    return reply;
  }
};

int clampToInt(double v) {
  if (!(v >= 1)) return 1;  // also NaN
  return v >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(v);
}

}  // namespace

PixelSize captureSize(const Rect& frame, float pointPixelScale, std::int64_t maxWidth) {
  const double scale = pointPixelScale;
  const double pw = frame.size.width * scale;
  const double ph = frame.size.height * scale;
  const double limit = static_cast<double>(maxWidth);
  const double f = std::min(limit / std::max(pw, 1.0), 1.0);
  if (f >= 1) return {clampToInt(std::trunc(pw)), clampToInt(std::trunc(ph))};
  // Scaled down: pw × f is the maximum width itself, and the height is
  // computed with one division, so that an exact size is not lost to
  // rounding (a 100-point square at 29 pixels is 29 × 29; 100 × (29 / 100)
  // is 28.999… in binary floating point).
  return {clampToInt(limit), clampToInt(std::trunc(ph * limit / std::max(pw, 1.0)))};
}

json screenshot(Context& ctx, WindowNumber windowId, std::int64_t maxWidth) {
  // Without the consent nothing is asked of the capture service.
  if (!ctx.windowServer().preflightScreenCaptureAccess())
    return failure("no-screen-recording");

  auto slot = std::make_shared<ReplySlot>();
  ScreenCapture& capture = ctx.desktop.screenCapture();
  capture.getShareableContent(
      false, false,
      [slot, &capture, windowId, maxWidth](std::optional<std::vector<ShareableWindow>> windows,
                                           std::optional<CaptureError> error) {
        if (error) return slot->store(failure("capture-failed: " + error->localizedDescription));
        if (!windows) return slot->giveUp();
        const auto window = std::find_if(windows->begin(), windows->end(),
                                         [&](const ShareableWindow& w) { return w.windowID == windowId; });
        if (window == windows->end()) return slot->store(failure("window-not-found"));
        const PixelSize size = captureSize(window->frame, window->pointPixelScale, maxWidth);
        capture.captureImage(
            *window, size.width, size.height, false,
            [slot, size](std::optional<Image> image, std::optional<CaptureError> captureError) {
              if (captureError)
                return slot->store(
                    failure("capture-failed: " + captureError->localizedDescription));
              if (!image) return slot->giveUp();
              const auto jpeg = encodeJpeg(*image);
              if (!jpeg) return slot->giveUp();
              slot->store(json{{"ok", true}, {"jpeg", base64(*jpeg)}, {"width", size.width}, {"height", size.height}});
            });
      });
  ctx.clock.wait(slot->done, CAPTURE_LIMIT);
  return slot->read();
}

}  // namespace vanu
