// The value types of the platform layer: accessibility element handles and
// the one attribute value type that every service speaks (plain and
// attributed strings, numbers, Booleans, elements, lists, geometry, ranges,
// URLs, dictionaries and accessibility error items). Plain values; any
// thread may copy them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry.h"

namespace vanu::platform {

using Pid = std::int32_t;
using WindowNumber = std::uint32_t;

// Accessibility error codes, with the values of macOS's AXError. A caller
// that does not look at one says so with a cast to void.
enum class [[nodiscard]] AXError : int {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  invalidUIElementObserver = -25203,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  apiDisabled = -25211,
  noValue = -25212,
};

// What a backend puts behind an element handle. Two handles name the same
// element when sameAs says so; the handle lives as long as any Element
// holding it.
class ElementHandle {
 public:
  ElementHandle() = default;
  ElementHandle(const ElementHandle&) = delete;
  ElementHandle& operator=(const ElementHandle&) = delete;
  virtual ~ElementHandle() = default;
  virtual bool sameAs(const ElementHandle& other) const = 0;
};

// An accessibility element: a shared, immutable handle with value semantics.
// A default-constructed Element names nothing.
class Element {
 public:
  Element() = default;
  explicit Element(std::shared_ptr<const ElementHandle> handle) : handle_(std::move(handle)) {}

  explicit operator bool() const { return handle_ != nullptr; }
  const ElementHandle* handle() const { return handle_.get(); }

  bool operator==(const Element& other) const {
    if (handle_ == other.handle_) return true;
    if (!handle_ || !other.handle_) return false;
    return handle_->sameAs(*other.handle_);
  }

 private:
  std::shared_ptr<const ElementHandle> handle_;
};

struct AttributedString {
  std::string text;
  bool operator==(const AttributedString&) const = default;
};

struct Url {
  std::string absoluteString;
  bool operator==(const Url&) const = default;
};

struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const Range&) const = default;
};

// An item of a multiple-attribute fetch that could not be read.
struct AXErrorValue {
  AXError code = AXError::failure;
  bool operator==(const AXErrorValue&) const = default;
};

class Value {
 public:
  using List = std::vector<Value>;
  using Dictionary = std::map<std::string, Value>;
  using Variant = std::variant<std::string, AttributedString, std::int64_t, double, bool, Element, List, Point, Size,
                               Range, Url, Dictionary, AXErrorValue>;

  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(AttributedString s) : v_(std::move(s)) {}
  Value(std::int64_t n) : v_(n) {}
  Value(int n) : v_(static_cast<std::int64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(Element e) : v_(std::move(e)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Point p) : v_(p) {}
  Value(Size s) : v_(s) {}
  Value(Range r) : v_(r) {}
  Value(Url u) : v_(std::move(u)) {}
  Value(Dictionary d) : v_(std::move(d)) {}
  Value(AXErrorValue e) : v_(e) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  const Variant& variant() const { return v_; }

  // A number, integer or floating; the kind a checkbox's value has.
  bool isNumber() const { return is<std::int64_t>() || is<double>(); }
  std::optional<double> number() const;
  // The integer value of a number, a fraction cut towards zero.
  std::optional<std::int64_t> integer() const;
  // The characters of a plain or attributed string; none for anything else.
  std::optional<std::string> text() const;
  // The same without a copy: null for anything but a plain or attributed
  // string. Valid while this value lives.
  const std::string* textPointer() const;
  // The value as a list of elements; none unless every item is an element.
  std::optional<std::vector<Element>> elements() const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  Variant v_;
};

}  // namespace vanu::platform
