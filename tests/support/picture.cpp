#include "support/picture.h"

#include <turbojpeg.h>

#include <cstring>

namespace vanu::test {

namespace {

std::vector<std::uint8_t> unbase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    if (c == '=' || !at) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(at - alphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}



}  // namespace

Picture decodeJpeg(const std::string& jpegBase64) {
  std::vector<std::uint8_t> jpeg = unbase64(jpegBase64);
  Picture d;
  tjhandle decoder = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colorspace) == 0) {
    d.rgb.resize(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 3);
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
      d = {};
  }
  tjDestroy(decoder);
  return d;
}

}  // namespace vanu::test
