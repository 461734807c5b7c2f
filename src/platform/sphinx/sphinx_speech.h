// Speech recognition on the device: pocketsphinx with its US English model,
// fed by the audio reader. There is no consent to ask for on this system,
// so speech is always authorised.
#pragma once

#include <memory>
#include <string>

#include "platform/speech.h"

namespace vanu::platform::sphinx {

// Where the model lives: $VANU_SPEECH_MODEL, or where Debian's
// pocketsphinx-en-us puts it.
std::string modelDirectory();

// The recogniser for a locale identifier ("en-US", "en_US" or "en"); none
// for a language or region it has no model for.
std::unique_ptr<Recognizer> recognizerFor(const std::string& locale);

// The speech service of this machine.
Speech& deviceSpeech();

}  // namespace vanu::platform::sphinx
