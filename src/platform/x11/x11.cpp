#include "platform/x11/x11.h"

#include <xcb/composite.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

#include "platform/x11/scale.h"
#include "platform/x11/xcb.h"

namespace vanu::platform::x11 {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                       nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string propertyText(xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<size_t>(xcb_get_property_value_length(r)));
}

}  // namespace

std::unique_ptr<Display> Display::open() {
  int screen = 0;
  xcb_connection_t* c = connectDisplay(screen);
  if (!c) return nullptr;
  std::unique_ptr<Display> display(new Display(c, screen));
  if (!display->root_) return nullptr;
  // Without a window manager that keeps the client list there is no window
  // list to give.
  auto check = reply(xcb_get_property_reply(
      c, xcb_ewmh_get_supporting_wm_check(&display->ewmh_, display->root_), nullptr));
  if (!check || xcb_get_property_value_length(check.get()) == 0) return nullptr;
  return display;
}

Display::Display(xcb_connection_t* connection, int screen) : connection_(connection), screen_(screen) {
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
  if (!xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr)) return;
  root_ = ewmh_.screens[screen_]->root;
  gtkApplicationId_ = intern(connection_, "_GTK_APPLICATION_ID");
  utf8String_ = intern(connection_, "UTF8_STRING");
  opacity_ = intern(connection_, "_NET_WM_WINDOW_OPACITY");
  if (const auto* ext = xcb_get_extension_data(connection_, &xcb_composite_id); ext && ext->present) {
    auto version = reply(xcb_composite_query_version_reply(
        connection_, xcb_composite_query_version(connection_, 0, 4), nullptr));
    composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
    // Every top-level window keeps its own pixels from now on, covered or
    // not; the server still draws the screen as before. A compositing
    // manager's own redirection is not disturbed by this one.
    if (composite_)
      xcb_composite_redirect_subwindows(connection_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  if (const auto* ext = xcb_get_extension_data(connection_, &xcb_input_id); ext && ext->present) {
    auto version =
        reply(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
    xinput22_ = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
  }
}

Display::~Display() {
  if (root_) xcb_ewmh_connection_wipe(&ewmh_);
  xcb_disconnect(connection_);
}

std::vector<TopLevel> Display::popUps() {
  std::vector<TopLevel> out;
  auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  for (int i = 0; i < count; ++i) attributes.push_back(xcb_get_window_attributes(connection_, children[i]));
  struct Shown {
    xcb_window_t id;
    xcb_get_property_cookie_t pid;
    xcb_get_geometry_cookie_t geometry;
  };
  std::vector<Shown> shown;
  // Bottom to top on the wire; front to back here.
  for (int i = count - 1; i >= 0; --i) {
    auto a = reply(xcb_get_window_attributes_reply(connection_, attributes[static_cast<size_t>(i)], nullptr));
    if (!a || !a->override_redirect || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    shown.push_back({children[i], xcb_ewmh_get_wm_pid(&ewmh_, children[i]), xcb_get_geometry(connection_, children[i])});
  }
  for (const Shown& s : shown) {
    std::uint32_t pid = 0;
    const bool owned = xcb_ewmh_get_wm_pid_reply(&ewmh_, s.pid, &pid, nullptr);
    auto geometry = reply(xcb_get_geometry_reply(connection_, s.geometry, nullptr));
    // A window of a pixel or two (selection owners, input helpers) shows
    // nothing.
    if (!owned || !geometry || geometry->width < 4 || geometry->height < 4) continue;
    TopLevel t;
    t.id = s.id;
    t.pid = static_cast<int>(pid);
    t.kind = WindowKind::menu;
    t.frame = t.content = Rect::make(geometry->x, geometry->y, geometry->width, geometry->height);
    t.onScreen = true;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<TopLevel> Display::windows() {
  std::lock_guard lock(mutex_);
  std::vector<TopLevel> out = popUps();
  xcb_ewmh_get_windows_reply_t stacking;
  if (!xcb_ewmh_get_client_list_stacking_reply(&ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screen_), &stacking,
                                               nullptr))
    return out;
  // Bottom to top on the wire; front to back here.
  const std::vector<xcb_window_t> ids(std::make_reverse_iterator(stacking.windows + stacking.windows_len),
                                      std::make_reverse_iterator(stacking.windows));
  xcb_ewmh_get_windows_reply_wipe(&stacking);

  std::uint32_t currentDesktop = 0;
  const bool knowsDesktop =
      xcb_ewmh_get_current_desktop_reply(&ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screen_), &currentDesktop,
                                         nullptr);

  // Every request for every window first, then the replies: one round trip
  // for the whole list rather than one per property.
  struct Cookies {
    xcb_get_property_cookie_t pid, name, legacyName, wmClass, type, state, desktop, opacity, extents, appId;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t w : ids)
    cookies.push_back({xcb_ewmh_get_wm_pid(&ewmh_, w), xcb_ewmh_get_wm_name(&ewmh_, w),
                       xcb_get_property(connection_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                       xcb_get_property(connection_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                       xcb_ewmh_get_wm_window_type(&ewmh_, w), xcb_ewmh_get_wm_state(&ewmh_, w),
                       xcb_ewmh_get_wm_desktop(&ewmh_, w),
                       xcb_get_property(connection_, 0, w, opacity_, XCB_ATOM_CARDINAL, 0, 1),
                       xcb_ewmh_get_frame_extents(&ewmh_, w),
                       xcb_get_property(connection_, 0, w, gtkApplicationId_, utf8String_, 0, 256),
                       xcb_get_window_attributes(connection_, w), xcb_get_geometry(connection_, w),
                       xcb_translate_coordinates(connection_, w, root_, 0, 0)});

  for (size_t i = 0; i < ids.size(); ++i) {
    const Cookies& k = cookies[i];
    TopLevel t;
    t.id = ids[i];
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh_, k.pid, &pid, nullptr)) t.pid = static_cast<int>(pid);
    xcb_ewmh_get_utf8_strings_reply_t name;
    if (xcb_ewmh_get_wm_name_reply(&ewmh_, k.name, &name, nullptr)) {
      t.name.assign(name.strings, name.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    }
    auto legacy = reply(xcb_get_property_reply(connection_, k.legacyName, nullptr));
    if (t.name.empty()) t.name = propertyText(legacy.get());
    auto wmClass = reply(xcb_get_property_reply(connection_, k.wmClass, nullptr));
    // WM_CLASS is "instance\0class\0".
    const std::string classes = propertyText(wmClass.get());
    if (const size_t nul = classes.find('\0'); nul != std::string::npos)
      t.className = std::string(classes.c_str() + nul + 1);
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, k.type, &types, nullptr)) {
      if (types.atoms_len > 0) {
        const xcb_atom_t type = types.atoms[0];
        t.kind = type == ewmh_._NET_WM_WINDOW_TYPE_NORMAL         ? WindowKind::normal
                 : type == ewmh_._NET_WM_WINDOW_TYPE_DIALOG       ? WindowKind::dialog
                 : type == ewmh_._NET_WM_WINDOW_TYPE_DOCK         ? WindowKind::dock
                 : type == ewmh_._NET_WM_WINDOW_TYPE_DESKTOP      ? WindowKind::desktop
                 : type == ewmh_._NET_WM_WINDOW_TYPE_TOOLTIP      ? WindowKind::tooltip
                 : type == ewmh_._NET_WM_WINDOW_TYPE_NOTIFICATION ? WindowKind::notification
                 : type == ewmh_._NET_WM_WINDOW_TYPE_UTILITY      ? WindowKind::utility
                 : (type == ewmh_._NET_WM_WINDOW_TYPE_MENU || type == ewmh_._NET_WM_WINDOW_TYPE_POPUP_MENU ||
                    type == ewmh_._NET_WM_WINDOW_TYPE_DROPDOWN_MENU)
                     ? WindowKind::menu
                     : WindowKind::other;
      }
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    xcb_ewmh_get_atoms_reply_t states;
    if (xcb_ewmh_get_wm_state_reply(&ewmh_, k.state, &states, nullptr)) {
      for (std::uint32_t s = 0; s < states.atoms_len; ++s)
        if (states.atoms[s] == ewmh_._NET_WM_STATE_HIDDEN) t.hidden = true;
      xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    std::uint32_t desktop = 0;
    const bool hasDesktop = xcb_ewmh_get_wm_desktop_reply(&ewmh_, k.desktop, &desktop, nullptr);
    auto opacity = reply(xcb_get_property_reply(connection_, k.opacity, nullptr));
    if (opacity && opacity->format == 32 && xcb_get_property_value_length(opacity.get()) >= 4)
      t.opacity = *static_cast<const std::uint32_t*>(xcb_get_property_value(opacity.get())) / 4294967295.0;
    xcb_ewmh_get_extents_reply_t extents{};
    const bool framed = xcb_ewmh_get_frame_extents_reply(&ewmh_, k.extents, &extents, nullptr);
    auto appId = reply(xcb_get_property_reply(connection_, k.appId, nullptr));
    if (const std::string id = propertyText(appId.get()); !id.empty()) t.applicationId = id;
    auto attributes = reply(xcb_get_window_attributes_reply(connection_, k.attributes, nullptr));
    auto geometry = reply(xcb_get_geometry_reply(connection_, k.geometry, nullptr));
    auto origin = reply(xcb_translate_coordinates_reply(connection_, k.origin, nullptr));
    if (!attributes || !geometry || !origin) continue;  // gone while we asked
    const double left = framed ? extents.left : 0, right = framed ? extents.right : 0;
    const double top = framed ? extents.top : 0, bottom = framed ? extents.bottom : 0;
    t.frame = Rect::make(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                         geometry->height + top + bottom);
    t.content = Rect::make(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    const bool onCurrent = !knowsDesktop || !hasDesktop || desktop == 0xFFFFFFFF || desktop == currentDesktop;
    t.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !t.hidden && onCurrent;
    out.push_back(std::move(t));
  }
  return out;
}

xcb_window_t Display::frameOf(xcb_window_t window) {
  for (int depth = 0; depth < 16; ++depth) {
    auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  return window;
}

std::optional<std::vector<std::uint8_t>> Display::capture(std::uint32_t window, int width, int height,
                                                          std::string& error) {
  std::lock_guard lock(mutex_);
  if (!composite_) {
    error = "The display has no Composite extension.";
    return std::nullopt;
  }
  const xcb_window_t frame = frameOf(window);
  auto geometry = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, frame), nullptr));
  if (!geometry || geometry->width == 0 || geometry->height == 0) {
    error = "The window is gone.";
    return std::nullopt;
  }
  const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  xcb_generic_error_t* failure = xcb_request_check(
      connection_, xcb_composite_name_window_pixmap_checked(connection_, frame, pixmap));
  if (failure) {
    std::free(failure);
    error = "The window is not on screen.";
    return std::nullopt;
  }
  auto image = reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, geometry->width, geometry->height, ~0U),
      nullptr));
  xcb_free_pixmap(connection_, pixmap);
  xcb_flush(connection_);
  const int sourceWidth = geometry->width, sourceHeight = geometry->height;
  if (!image || image->depth < 24 ||
      xcb_get_image_data_length(image.get()) < sourceWidth * sourceHeight * 4) {
    error = "The window's pixels could not be read.";
    return std::nullopt;
  }
  return scalePixels(xcb_get_image_data(image.get()), sourceWidth, sourceHeight, width, height);
}

std::optional<std::uint32_t> Display::activeWindow() {
  std::lock_guard lock(mutex_);
  xcb_window_t active = 0;
  if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_), &active, nullptr) ||
      active == 0)
    return std::nullopt;
  return active;
}

void Display::activate(std::uint32_t window) {
  std::lock_guard lock(mutex_);
  // Source 2: a pager or other tool acting for the person, which window
  // managers honour without focus-stealing prevention.
  xcb_ewmh_request_change_active_window(&ewmh_, screen_, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                        XCB_CURRENT_TIME, XCB_NONE);
  xcb_flush(connection_);
}

}  // namespace vanu::platform::x11
