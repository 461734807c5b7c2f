// The shapes of the commands' replies, and the sentences more than one
// command answers with, in one place so that they cannot drift apart. The
// channel adds each reply's id. Pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vanu {

// A failure: a short code ("window-not-found") or a sentence for the
// clinician.
inline nlohmann::json failure(const std::string& error) { return nlohmann::json{{"ok", false}, {"error", error}}; }
// A perform step done, saying how: "ax", "mouse", "keys", "background-keys"
// or "already".
inline nlohmann::json success(const char* method) { return nlohmann::json{{"ok", true}, {"method", method}}; }

inline constexpr const char* NOT_OWN_WINDOWS = "Vanu doesn't read its own windows.";
inline constexpr const char* NEVER_PASSWORDS = "Vanu never types into password fields.";

}  // namespace vanu
