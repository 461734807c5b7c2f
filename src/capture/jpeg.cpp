#include "capture/jpeg.h"

#include <turbojpeg.h>

#include <memory>

namespace vanu {

std::optional<std::vector<std::uint8_t>> encodeJpeg(const platform::Image& image, int quality) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
    return std::nullopt;
  const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
  if (!encoder) return std::nullopt;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(encoder.get(), image.rgb.data(), image.width, image.width * 3, image.height, TJPF_RGB,
                             &data, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(data, tjFree);
  if (rc != 0 || !data || size == 0) return std::nullopt;
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace vanu
