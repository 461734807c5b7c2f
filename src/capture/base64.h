// Standard base64 (RFC 4648, with padding, no line breaks).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vanu {

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace vanu
