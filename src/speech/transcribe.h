// File transcription. The serving process starts a copy of its own
// executable in speech mode for each request and reads that child's one
// JSON reply; the child runs the platform's recogniser.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// The hint words every recognition is given, for the clinical setting.
inline const std::vector<std::string> HINT_WORDS = {"Vanu", "athenahealth", "athenaOne", "refill", "chart note",
                                                    "MRN"};

// Serving process: runs the speech child and returns its reply. Blocks the
// calling thread while the child runs; any thread.
nlohmann::json transcribeInOwnProcess(const Context& ctx, const std::string& path, const std::string& locale);

// Speech child: recognises the file and returns the reply. Called once, on
// the child's main thread.
nlohmann::json transcribe(platform::Desktop& desktop, platform::Clock& clock, const std::string& path,
                          const std::string& locale);

}  // namespace vanu
