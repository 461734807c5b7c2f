// Recognising one audio file: the part of speech recognition that needs
// FFmpeg (to read the audio) and pocketsphinx (to decode it). Those two
// bring some 150 shared libraries whose loading takes a process the better
// part of 100 ms, so this part is built as a module of its own,
// libvanu-speech.so, that only the speech child loads (sphinx_speech.cpp);
// the service process starts without it. Any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/speech.h"

namespace vanu::platform::sphinx {

// Error codes of the recogniser's failures; 1110 is the one callers know:
// nobody spoke.
inline constexpr long NO_SPEECH = 1110;
inline constexpr long UNREADABLE_AUDIO = 1101;
inline constexpr long MODEL_FAILED = 1102;

// What one recognition came to: a result, an error, or neither when it
// was cancelled.
struct Outcome {
  std::optional<RecognitionResult> result;
  std::optional<RecognitionError> error;
};

// Recognises the request's file with the model in `model`, adding its
// contextual strings to the vocabulary. Stops early once `cancelled`.
using RecognizeFile = Outcome (*)(const std::string& model, const RecognitionRequest& request,
                                  const std::atomic<bool>& cancelled);

// The module's entry point, looked up by this name.
inline constexpr const char* RECOGNIZE_FILE_SYMBOL = "vanuRecognizeFile";

}  // namespace vanu::platform::sphinx

extern "C" vanu::platform::sphinx::Outcome vanuRecognizeFile(const std::string& model,
                                                             const vanu::platform::RecognitionRequest& request,
                                                             const std::atomic<bool>& cancelled);
