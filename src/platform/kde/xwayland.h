// The processes with windows on Xwayland, the X server a Plasma session
// runs beside KWin for X11 clients. KWin 6's scripting no longer tells an
// X11 window from a Wayland one; KWin, the X window manager there too,
// lists every X11 client window on the X server's root window with the
// process that made it.
#pragma once

#include <memory>
#include <optional>
#include <set>

struct xcb_connection_t;

namespace vanu::platform::kde {

class Xwayland {
 public:
  // None without an X server to ask ($DISPLAY).
  static std::unique_ptr<Xwayland> open();
  ~Xwayland();
  Xwayland(const Xwayland&) = delete;
  Xwayland& operator=(const Xwayland&) = delete;

  // The processes of the windows the window manager lists now; none once
  // the connection is lost (KWin starts a new Xwayland after one fails).
  std::optional<std::set<int>> clientProcesses();

 private:
  explicit Xwayland(xcb_connection_t* connection);
  xcb_connection_t* connection_;
  unsigned clientList_ = 0, wmPid_ = 0;  // atoms
};

}  // namespace vanu::platform::kde
