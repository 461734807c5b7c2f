/*
 * Resamples a block of pixels by painting it through a scaled cairo context onto a second surface,
 * which rgbOf turns into the returned bytes.
 */
#include "platform/x11/scale.h"

#include <cairo.h>

#include <memory>

#include "platform/pixels.h"

namespace vanu::platform::x11 {

std::vector<std::uint8_t> scalePixels(const std::uint8_t* pixels, int width, int height, int toWidth, int toHeight) {
  using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
  // cairo reads the words as they are; it only needs a writable pointer.
  const Surface source(cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels), CAIRO_FORMAT_RGB24,
                                                           width, height, width * 4),
                       cairo_surface_destroy);
  const Surface target(cairo_image_surface_create(CAIRO_FORMAT_RGB24, toWidth, toHeight), cairo_surface_destroy);
  {
    const std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(target.get()), cairo_destroy);
    // Set before the source, which cairo ties to the scale in effect at that moment. 200 pixels to
    // 100 is a factor of 0.5.
    cairo_scale(cr.get(), static_cast<double>(toWidth) / width, static_cast<double>(toHeight) / height);
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    // The filter belongs to the current source pattern, so it follows the call that sets it.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_paint(cr.get());
  }
  return rgbOf(target.get());
}

}  // namespace vanu::platform::x11
