// Points, sizes and rectangles in global screen points (origin at the top
// left of the main display, y growing downwards), with the rectangle tests
// the window server's geometry offers. Plain values; any thread.
#pragma once

#include <algorithm>
#include <optional>

namespace vanu::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  static Rect make(double x, double y, double width, double height) {
    return Rect{{x, y}, {width, height}};
  }
  // Rectangles with a negative size are normalised first, as the window
  // server's own rectangle functions do.
  Rect standardized() const {
    Rect r = *this;
    if (r.size.width < 0) {
      r.origin.x += r.size.width;
      r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
      r.origin.y += r.size.height;
      r.size.height = -r.size.height;
    }
    return r;
  }
  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double midX() const { return (minX() + maxX()) / 2; }
  double midY() const { return (minY() + maxY()) / 2; }
  bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles; none when they do not overlap (the null
// rectangle). Rectangles that only touch along an edge do not overlap.
inline std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.minX(), b.minX());
  const double y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX());
  const double y1 = std::min(a.maxY(), b.maxY());
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

inline bool intersects(const Rect& a, const Rect& b) { return intersection(a, b).has_value(); }

// Grows (negative d) or shrinks (positive d) a rectangle on every side.
inline Rect inset(const Rect& r, double dx, double dy) {
  const Rect s = r.standardized();
  return Rect::make(s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy);
}

// True when `inner` lies wholly inside `outer` (edges may coincide).
inline bool contains(const Rect& outer, const Rect& inner) {
  return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
         inner.maxY() <= outer.maxY();
}

// minX <= x < maxX and minY <= y < maxY.
inline bool contains(const Rect& r, const Point& p) {
  return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

}  // namespace vanu::platform
