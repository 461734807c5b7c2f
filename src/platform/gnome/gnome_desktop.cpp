#include "platform/gnome/gnome_desktop.h"

#include <cairo.h>

#include <chrono>
#include <cstring>
#include <iostream>

#include "platform/gnome/install.h"
#include "platform/gnome/remote_input.h"
#include "platform/gnome/shell.h"
#include "platform/linux/wayland_desktop.h"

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
  auto pixels = frameOfBuffer(picture, window, width, height);
  cairo_surface_destroy(picture);
  return pixels;
}

class GnomeDesktop final : public WaylandDesktop {
 public:
  GnomeDesktop(std::unique_ptr<Shell> shell, std::unique_ptr<RemoteInput> input, const ReaderFactory& reader)
      : WaylandDesktop(std::move(shell), std::move(input), reader), shell_(static_cast<Shell&>(*windows_)) {}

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

std::unique_ptr<Desktop> newGnomeDesktop(Clock&, const ReaderFactory& reader) {
  auto shell = Shell::open();
  if (!shell) {
    reportShadowingCopy(std::cerr);
    return nullptr;
  }
  return std::make_unique<GnomeDesktop>(std::move(shell), RemoteInput::open(), reader);
}

}  // namespace vanu::platform::gnome
