#include "platform/sim/render.h"

#include <cairo.h>

#include "platform/pixels.h"

#include <algorithm>
#include <memory>
#include <set>

namespace vanu::platform::sim {

namespace {

const std::set<std::string> BUTTON_ROLES = {"AXButton", "AXPopUpButton", "AXMenuButton", "AXMenuItem", "AXTab"};
const std::set<std::string> FIELD_ROLES = {"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"};
const std::set<std::string> MARK_ROLES = {"AXCheckBox", "AXRadioButton"};

constexpr double TITLE_BAR = 28;  // points

void rectangle(cairo_t* cr, const Rect& r) { cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height); }

// One line of text, clipped to the frame, vertically centred unless it
// starts at the top.
void label(cairo_t* cr, const Rect& r, const std::string& text, double inset, bool centred, bool atTop = false) {
  if (text.empty() || r.size.width <= 0 || r.size.height <= 0) return;
  cairo_save(cr);
  rectangle(cr, r);
  cairo_clip(cr);
  const double fontSize = std::clamp(r.size.height * 0.6, 6.0, 13.0);
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double x = centred ? r.origin.x + std::max(inset, (r.size.width - extents.x_advance) / 2) : r.origin.x + inset;
  const double y = atTop ? r.origin.y + inset + fontSize
                         : r.origin.y + r.size.height / 2 - (extents.y_bearing + extents.height / 2);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

// A filled, outlined control in shades of grey (`fill` and `border` are
// the red level; green and blue a touch lighter, for a cool grey),
// leaving the pen dark for its label.
void box(cairo_t* cr, const Rect& r, double fill, double border) {
  rectangle(cr, r);
  cairo_set_source_rgb(cr, fill, std::min(1.0, fill + 0.01), std::min(1.0, fill + 0.03));
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, border, border + 0.02, border + 0.05);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
}

void drawElement(cairo_t* cr, const DrawnElement& e) {
  const Rect& r = e.frame;
  // A password field shows one dot per character, never the characters.
  std::string text;
  if (e.secure)
    for (size_t i = 0; i < std::min<size_t>(e.text.size(), 12); ++i) text += "\u2022";
  else
    text = e.text;
  cairo_set_line_width(cr, 1);
  if (BUTTON_ROLES.contains(e.role)) {
    box(cr, r, 0.90, 0.55);
    if (!e.hasChildren) label(cr, r, text, 4, true);
  } else if (FIELD_ROLES.contains(e.role)) {
    box(cr, r, 1.0, 0.45);
    label(cr, r, text, 4, false, e.role == "AXTextArea");
  } else if (MARK_ROLES.contains(e.role)) {
    const double side = std::min(r.size.height, 14.0);
    cairo_rectangle(cr, r.origin.x + 2, r.origin.y + (r.size.height - side) / 2, side, side);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    label(cr, Rect::make(r.origin.x + side + 6, r.origin.y, r.size.width - side - 6, r.size.height), text, 0, false);
  } else if (e.role == "AXStaticText" || e.role == "AXHeading" || e.role == "AXLink") {
    if (e.role == "AXLink")
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.7);
    else
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    label(cr, r, text, 0, false);
  } else {
    // Groups and the like: a faint outline, so the layout shows. Their
    // names are for assistive technology and are not drawn.
    rectangle(cr, r);
    cairo_set_source_rgb(cr, 0.85, 0.86, 0.88);
    cairo_stroke(cr);
  }
}

}  // namespace

Image renderWindow(const DrawnWindow& window, int width, int height) {
  Image image;
  if (width <= 0 || height <= 0) return image;
  const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  const std::unique_ptr<cairo_t, void (*)(cairo_t*)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();

  // Window points to picture pixels.
  const double w = std::max(window.bounds.size.width, 1.0);
  const double h = std::max(window.bounds.size.height, 1.0);
  cairo_scale(cr, width / w, height / h);
  cairo_translate(cr, -window.bounds.origin.x, -window.bounds.origin.y);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  const Rect& b = window.bounds;
  rectangle(cr, b);
  cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
  cairo_fill(cr);
  const Rect bar = Rect::make(b.origin.x, b.origin.y, b.size.width, std::min(TITLE_BAR, b.size.height));
  rectangle(cr, bar);
  cairo_set_source_rgb(cr, 0.86, 0.87, 0.89);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  label(cr, bar, window.title, 8, true);
  for (const DrawnElement& e : window.elements) drawElement(cr, e);

  image.width = width;
  image.height = height;
  image.rgb = rgbOf(surface.get());
  return image;
}

}  // namespace vanu::platform::sim
