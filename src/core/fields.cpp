#include "core/fields.h"

#include <cmath>
#include <climits>
#include <limits>

namespace vanu {

using nlohmann::json;

namespace {

const json* member(const json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> stringField(const json& request, const char* key) {
  const json* v = member(request, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> integerField(const json& request, const char* key) {
  const json* v = member(request, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<bool> booleanField(const json& request, const char* key) {
  const json* v = member(request, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> numberField(const json& request, const char* key) {
  const json* v = member(request, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<platform::Pid> pidField(const json& request, const char* key) {
  auto n = integerField(request, key);
  if (!n || *n < std::numeric_limits<platform::Pid>::min() || *n > std::numeric_limits<platform::Pid>::max())
    return std::nullopt;
  return static_cast<platform::Pid>(*n);
}

std::optional<platform::WindowNumber> windowField(const json& request, const char* key) {
  auto n = integerField(request, key);
  if (!n || *n < 0 || *n > std::numeric_limits<platform::WindowNumber>::max()) return std::nullopt;
  return static_cast<platform::WindowNumber>(*n);
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

}  // namespace vanu
