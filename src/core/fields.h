// Typed reading of request fields. A field counts as present only when it
// has the JSON type its command expects; any other type reads as absent, so
// the command's default applies. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/value.h"

namespace vanu {

// A whole decimal integer: an optional sign, then ASCII digits only, within
// the signed 64-bit range.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

std::optional<std::string> stringField(const nlohmann::json& request, const char* key);
// A JSON number with a whole value that fits 64 bits.
std::optional<std::int64_t> integerField(const nlohmann::json& request, const char* key);
std::optional<bool> booleanField(const nlohmann::json& request, const char* key);
// Any JSON number, whole or not.
std::optional<double> numberField(const nlohmann::json& request, const char* key);

// A whole number outside the range of process ids or window numbers names
// no process or window: these read such a value as absent, so the command
// refuses it as a missing field, before anything is looked up or done.
std::optional<platform::Pid> pidField(const nlohmann::json& request, const char* key = "pid");
std::optional<platform::WindowNumber> windowField(const nlohmann::json& request, const char* key = "windowId");

}  // namespace vanu
