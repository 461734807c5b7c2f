#include "platform/gnome/gnome_desktop.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

#include "platform/gnome/install.h"
#include "platform/gnome/remote_input.h"
#include "platform/gnome/shell.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/pixels.h"

namespace vanu::platform::gnome {

namespace {

struct PngSource {
  const std::vector<std::uint8_t>& bytes;
  size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PngSource*>(closure);
  if (source->bytes.size() - source->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, source->bytes.data() + source->at, length);
  source->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// The window's frame cut out of a picture of its buffer and scaled to
// `width` × `height`, as 8-bit RGB; none when the PNG does not decode.
std::optional<std::vector<std::uint8_t>> framePixels(const std::vector<std::uint8_t>& png, const TopLevel& window,
                                                     int width, int height) {
  PngSource source{png};
  cairo_surface_t* picture = cairo_image_surface_create_from_png_stream(readPng, &source);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return std::nullopt;
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double sx = width / std::max(window.frame.size.width, 1.0);
  const double sy = height / std::max(window.frame.size.height, 1.0);
  cairo_scale(cr, sx, sy);
  // The buffer's corner, in the frame's coordinates.
  cairo_translate(cr, window.content.origin.x - window.frame.origin.x, window.content.origin.y - window.frame.origin.y);
  // The picture comes in the buffer's pixels, which are more than the
  // screen's units where the client draws at a higher scale.
  const int pictureWidth = cairo_image_surface_get_width(picture), pictureHeight = cairo_image_surface_get_height(picture);
  if (pictureWidth > 0 && pictureHeight > 0 && window.content.size.width > 0 && window.content.size.height > 0)
    cairo_scale(cr, window.content.size.width / pictureWidth, window.content.size.height / pictureHeight);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  auto pixels = rgbOf(out);
  cairo_surface_destroy(out);
  cairo_surface_destroy(picture);
  return pixels;
}

class GnomeDesktop final : public WaylandDesktop {
 public:
  GnomeDesktop(std::unique_ptr<Shell> shell, std::unique_ptr<RemoteInput> input)
      : WaylandDesktop(std::move(shell), std::move(input)), shell_(static_cast<Shell&>(*windows_)) {}

 private:
  // --- WindowServer ---------------------------------------------------------
  // The shell's extension gives the pictures; nobody is asked.
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  std::optional<std::chrono::milliseconds> idleTime() override { return shell_.idleTime(); }

  // --- ScreenCapture --------------------------------------------------------
  void captureImage(const ShareableWindow& window, int width, int height, bool, ImageCompletion completion) override {
    captures_.async([this, id = window.windowID, width, height, completion = std::move(completion)] {
      std::optional<TopLevel> shown;
      for (TopLevel& t : shell_.windows())
        if (t.id == id) shown = std::move(t);
      if (!shown) return completion(std::nullopt, CaptureError{"the window is gone"});
      std::string error;
      const auto png = shell_.picture(id, error);
      if (!png) return completion(std::nullopt, CaptureError{error});
      auto pixels = framePixels(*png, *shown, width, height);
      if (!pixels) return completion(std::nullopt, CaptureError{"the shell's picture did not decode"});
      completion(Image{width, height, std::move(*pixels)}, std::nullopt);
    });
  }

  Shell& shell_;
};

}  // namespace

std::unique_ptr<Desktop> newGnomeDesktop(Clock&) {
  auto shell = Shell::open();
  if (!shell) {
    reportShadowingCopy(std::cerr);
    return nullptr;
  }
  return std::make_unique<GnomeDesktop>(std::move(shell), RemoteInput::open());
}

}  // namespace vanu::platform::gnome
