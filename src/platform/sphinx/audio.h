// Reads an audio file of any common format (WAV, FLAC, Ogg, MP3, M4A/AAC…)
// as 16 kHz mono 16-bit samples, the recogniser's input. FFmpeg decodes and
// resamples. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vanu::platform::sphinx {

inline constexpr int SAMPLE_RATE = 16000;

// None when the file cannot be read or holds no audio; `error` says why.
std::optional<std::vector<std::int16_t>> decodeAudio(const std::string& path, std::string& error);

}  // namespace vanu::platform::sphinx
