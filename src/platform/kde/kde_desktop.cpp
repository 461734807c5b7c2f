#include "platform/kde/kde_desktop.h"

#include <cairo.h>

#include <iostream>

#include "platform/kde/fake_input.h"
#include "platform/kde/kwin.h"
#include "platform/linux/wayland_desktop.h"

namespace vanu::platform::kde {

namespace {

// The window's frame cut out of KWin's picture of its buffer and scaled to
// `width` × `height`, as 8-bit RGB. KWin's own title bar, drawn apart from
// the buffer, is left white: with it, KWin's picture holds the title bar's
// shadow too, unevenly, and says nothing of where the frame lies in it.
std::vector<std::uint8_t> framePixels(WindowPicture& picture, const TopLevel& window, int width, int height) {
  cairo_surface_t* source = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.pixels.data()),
                                                                CAIRO_FORMAT_RGB24, picture.width, picture.height,
                                                                picture.width * 4);
  auto pixels = frameOfBuffer(source, window, width, height);
  cairo_surface_destroy(source);
  return pixels;
}

class KdeDesktop final : public WaylandDesktop {
 public:
  KdeDesktop(std::unique_ptr<KWin> kwin, std::unique_ptr<FakeInput> input, const ReaderFactory& reader)
      : WaylandDesktop(std::move(kwin), std::move(input), reader),
        kwin_(static_cast<KWin&>(*windows_)),
        fake_(static_cast<FakeInput*>(input_.get())) {}

 private:
  // --- WindowServer ---------------------------------------------------------
  bool preflightScreenCaptureAccess() override { return kwin_.mayCapture(); }
  bool requestScreenCaptureAccess() override { return kwin_.mayCapture(); }
  bool postsInput() const override { return fake_ && fake_->granted(); }
  std::optional<std::chrono::milliseconds> idleTime() override {
    return fake_ ? fake_->idleTime() : std::nullopt;
  }

  // --- ScreenCapture --------------------------------------------------------
  void captureImage(const ShareableWindow& window, int width, int height, bool, ImageCompletion completion) override {
    captures_.async([this, id = window.windowID, width, height, completion = std::move(completion)] {
      std::optional<TopLevel> shown;
      for (TopLevel& t : kwin_.windows())
        if (t.id == id) shown = std::move(t);
      if (!shown) return completion(std::nullopt, CaptureError{"the window is gone"});
      std::string error;
      auto picture = kwin_.picture(id, error);
      if (!picture) return completion(std::nullopt, CaptureError{error});
      completion(Image{width, height, framePixels(*picture, *shown, width, height)}, std::nullopt);
    });
  }

  KWin& kwin_;
  FakeInput* const fake_;  // the base class's input; none without a Wayland connection
};

}  // namespace

std::unique_ptr<Desktop> newKdeDesktop(Clock&, const ReaderFactory& reader) {
  auto kwin = KWin::open();
  if (!kwin) return nullptr;
  auto input = FakeInput::open();
  // Without the set-up step KWin offers neither input nor pictures, and
  // every action and picture is refused: the person is told why.
  if ((!input || !input->granted()) || !kwin->mayCapture())
    std::cerr << "vanu-helper: KWin does not grant this executable input and pictures of windows; "
                 "run vanu-helper --install-kde-integration (then log out and in again)\n";
  // KWin's scripting knows no output's scale; the Wayland connection does.
  if (FakeInput* outputs = input.get())
    kwin->measurePixelsWith([outputs](Point p) { return outputs->pixelsAt(p); });
  return std::make_unique<KdeDesktop>(std::move(kwin), std::move(input), reader);
}

}  // namespace vanu::platform::kde
