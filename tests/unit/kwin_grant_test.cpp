// Whether KWin grants the helper pictures, from its answer to one asked of
// it: only a picture, or an error of its own screenshot interface that is
// not its refusal of the caller, says so. A KWin that offers no ScreenShot2
// (its screenshot effect needs a render node) answers with the bus's own
// errors, which grant nothing.
#include <gtest/gtest.h>

#include "platform/kde/kwin.h"

namespace vanu::platform::kde {
namespace {

TEST(KWinGrant, OnlyAPictureOrAnErrorOfItsOwnInterfaceGrants) {
  struct Case {
    bool pictured;
    const char* error;
    std::optional<bool> grant;
  };
  const Case cases[] = {
      {true, nullptr, true},
      {false, "org.kde.KWin.ScreenShot2.Error.InvalidWindow", true},  // the zero window, asked by the helper
      {false, "org.kde.KWin.ScreenShot2.Error.NoAuthorized", false},
      {false, "org.freedesktop.DBus.Error.UnknownObject", false},  // KWin 6 without its screenshot effect
      {false, "org.freedesktop.DBus.Error.UnknownMethod", false},
      {false, "org.freedesktop.DBus.Error.UnknownInterface", false},
      {false, "org.freedesktop.DBus.Error.ServiceUnknown", false},
      {false, "org.freedesktop.DBus.Error.NoReply", std::nullopt},  // unanswered: asked again
      {false, "org.freedesktop.DBus.Error.Timeout", std::nullopt},
      {false, "org.kde.KWin.ScreenShot2.ErrorInvalidWindow", false},  // not its namespace
      {false, nullptr, std::nullopt},  // nothing answered yet
  };
  for (const Case& c : cases)
    EXPECT_EQ(grantShownBy(c.pictured, c.error), c.grant) << (c.error ? c.error : "(none)");
}

}  // namespace
}  // namespace vanu::platform::kde
