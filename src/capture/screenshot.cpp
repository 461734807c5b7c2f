#include "capture/screenshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>

#include "capture/base64.h"
#include "capture/jpeg.h"
#include "capture/marks.h"
#include "core/reply.h"
#include "core/context.h"
#include "snapshot/snapshot.h"
#include "windows/catalogue.h"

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

namespace {

// The elements of a fresh snapshot of the window, with their frames in
// screen points; or the snapshot's failure.
std::variant<std::vector<std::pair<std::string, Rect>>, json> elementsToMark(Context& ctx, WindowNumber windowId) {
  const auto record = cgWindow(ctx, windowId);
  if (!record || !record->ownerPid) return failure("window-not-found");
  const Pid pid = static_cast<Pid>(*record->ownerPid);
  if (pid == ctx.vanuPid) return failure(NOT_OWN_WINDOWS);
  json reply = snapshot(ctx, pid, windowId);
  if (reply.value("ok", false) != true) return reply;
  std::vector<std::pair<std::string, Rect>> elements;
  for (const json& e : reply["elements"]) {
    const json& f = e["frame"];
    elements.emplace_back(e.value("id", ""), Rect::make(f.value("x", 0.0), f.value("y", 0.0), f.value("w", 0.0),
                                                         f.value("h", 0.0)));
  }
  return elements;
}

// The elements' frames as boxes in the pixels of a picture of `window`
// that is `size` large.
std::vector<MarkBox> boxesIn(const std::vector<std::pair<std::string, Rect>>& elements, const Rect& window,
                             PixelSize size) {
  const double sx = size.width / std::max(window.size.width, 1.0);
  const double sy = size.height / std::max(window.size.height, 1.0);
  std::vector<MarkBox> boxes;
  for (const auto& [id, frame] : elements) {
    const double x0 = std::floor((frame.origin.x - window.origin.x) * sx);
    const double y0 = std::floor((frame.origin.y - window.origin.y) * sy);
    const double x1 = std::ceil((frame.origin.x + frame.size.width - window.origin.x) * sx);
    const double y1 = std::ceil((frame.origin.y + frame.size.height - window.origin.y) * sy);
    // Far outside the picture is as good as just outside, and fits an int.
    auto bound = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    boxes.push_back({id, bound(x0), bound(y0), bound(x1) - bound(x0), bound(y1) - bound(y0)});
  }
  return boxes;
}

}  // namespace

json screenshot(Context& ctx, WindowNumber windowId, std::int64_t maxWidth, bool marks) {
  // Without the consent nothing is asked of the capture service.
  if (!ctx.windowServer().preflightScreenCaptureAccess())
    return failure("no-screen-recording");

  std::optional<std::vector<std::pair<std::string, Rect>>> marked;
  if (marks) {
    auto elements = elementsToMark(ctx, windowId);
    if (auto* refused = std::get_if<json>(&elements)) return std::move(*refused);
    marked = std::move(std::get<0>(elements));
  }

  auto slot = std::make_shared<ReplySlot>();
  ScreenCapture& capture = ctx.desktop.screenCapture();
  capture.getShareableContent(
      false, false,
      [slot, &capture, windowId, maxWidth, marked = std::move(marked)](
          std::optional<std::vector<ShareableWindow>> windows,
                                           std::optional<CaptureError> error) {
        if (error) return slot->store(failure("capture-failed: " + error->localizedDescription));
        if (!windows) return slot->giveUp();
        const auto window = std::find_if(windows->begin(), windows->end(),
                                         [&](const ShareableWindow& w) { return w.windowID == windowId; });
        if (window == windows->end()) return slot->store(failure("window-not-found"));
        const PixelSize size = captureSize(window->frame, window->pointPixelScale, maxWidth);
        capture.captureImage(
            *window, size.width, size.height, false,
            [slot, size, marked, frame = window->frame](std::optional<Image> image,
                                                       std::optional<CaptureError> captureError) {
              if (captureError)
                return slot->store(
                    failure("capture-failed: " + captureError->localizedDescription));
              if (!image) return slot->giveUp();
              json reply = {{"ok", true}, {"width", size.width}, {"height", size.height}};
              // Boxes are placed on the picture as it came, whatever size
              // was asked for.
              if (marked && image->width > 0 && image->height > 0 &&
                  image->rgb.size() == static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 3) {
                json list = json::array();
                const auto boxes = boxesIn(*marked, frame, PixelSize{image->width, image->height});
                for (const MarkBox& b : drawMarks(*image, boxes))
                  list.push_back(json{{"id", b.id}, {"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}});
                reply["marks"] = std::move(list);
              }
              const auto jpeg = encodeJpeg(*image);
              if (!jpeg) return slot->giveUp();
              reply["jpeg"] = base64(*jpeg);
              slot->store(std::move(reply));
            });
      });
  ctx.clock.wait(slot->done, CAPTURE_LIMIT);
  return slot->read();
}

}  // namespace vanu
