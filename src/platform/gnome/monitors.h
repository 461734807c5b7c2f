// The monitors of GNOME's Wayland session as mutter lays them out
// (org.gnome.Mutter.DisplayConfig GetCurrentState): each logical monitor's
// area in the compositor's coordinates, its scale, and the connector of its
// first monitor, whose current mode gives its size. In mutter's logical
// layout (scale-monitor-framebuffer) the coordinates are logical: a
// monitor spans its mode over its scale, and its clients measure in the
// same units. In the default physical layout they are the monitors'
// pixels, and a client on a monitor at scale 2 measures its surface in
// units of two of them.
#pragma once

#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/dbus/dbus.h"

namespace vanu::platform::gnome {

struct Layout {
  struct Monitor {
    Rect area;
    double scale = 1;
    double pixels = 1;  // the monitor's pixels per unit of `area`
    std::string connector;
    bool primary = false;
  };
  std::vector<Monitor> monitors;
  bool logical = false;
  // The monitor whose area holds `p`; none off every monitor.
  const Monitor* monitorAt(Point p) const;
  // How many of the compositor's units one of a Wayland client's is, for a
  // client at `p`.
  double clientScaleAt(Point p) const;
  // How many of its monitor's pixels one of the compositor's units at `p`
  // is: the scale in the logical layout, else 1.
  double pixelsAt(Point p) const;
};

// None where mutter does not answer.
Layout monitorsOf(dbus::Connection& bus);

}  // namespace vanu::platform::gnome
