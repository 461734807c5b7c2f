/*
 * Reads a value as the kind a caller wants by trying the stored alternatives in turn, with none or
 * null when none fits. Nothing is parsed or coerced across kinds: the string "5" and the Boolean
 * true are not numbers.
 */
#include "platform/value.h"

#include <cmath>
#include <limits>

namespace vanu::platform {

std::optional<double> Value::number() const {
  // Beyond 2^53 a double can't hold every integer: 9007199254740993 comes back as
  // 9007199254740992.
  if (auto i = get<std::int64_t>()) return static_cast<double>(*i);
  if (auto d = get<double>()) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> Value::integer() const {
  if (auto i = get<std::int64_t>()) return *i;
  if (auto d = get<double>()) {
    // Outside the 64-bit range (or not a number at all) there is no integer
    // value to give; casting would be undefined.
    if (!std::isfinite(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0) return std::nullopt;
    // 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return std::nullopt;
}

std::optional<std::string> Value::text() const {
  if (auto s = get<std::string>()) return *s;
  if (auto a = get<AttributedString>()) return a->text;
  return std::nullopt;
}

const std::string* Value::textPointer() const {
  if (auto s = get<std::string>()) return s;
  if (auto a = get<AttributedString>()) return &a->text;
  return nullptr;
}

std::optional<std::vector<Element>> Value::elements() const {
  const List* list = get<List>();
  if (!list) return std::nullopt;
  std::vector<Element> out;
  out.reserve(list->size());
  for (const Value& item : *list) {
    const Element* e = item.get<Element>();
    // One other item voids the whole list, but an empty list gives an empty vector.
    if (!e) return std::nullopt;
    out.push_back(*e);
  }
  return out;
}

}  // namespace vanu::platform
