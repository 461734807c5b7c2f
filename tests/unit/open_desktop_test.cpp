/*
 * Opens a simulated desktop from a scenario file through openDesktop, and checks that it keeps no
 * record of calls or posted events, and that a file that can't be opened gives no desktop and an
 * error text.
 */
#include "app/open_desktop.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.h"
#include "support/process.h"

namespace vanu::app {
namespace {

// The process serves requests for as long as it runs; a log that nothing
// reads would grow with each of them.
TEST(OpenDesktop, TheSimulatedDesktopKeepsNoLogs) {
  CommandLine line;
  line.simDesktop = std::string(vanu::test::sourceDir()) + "/examples/ehr-demo.json";
  std::string error;
  auto desktop = openDesktop(line, platform::systemClock(), error);
  ASSERT_TRUE(desktop) << error;
  // The two logs belong to the simulator, not to the general desktop interface.
  auto* sim = dynamic_cast<platform::SimulatedDesktop*>(desktop.get());
  ASSERT_NE(sim, nullptr);
  platform::Accessibility& ax = desktop->accessibility();
  // Each round makes both kinds of entry a log could hold: accessibility calls and a posted event.
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(ax.isProcessTrusted());
    ax.copyAttributeValue(ax.createApplication(812), "AXWindows");
    auto event = desktop->windowServer().createKeyboardEvent(nullptr, 0, true);
    ASSERT_TRUE(event);
    desktop->windowServer().postToPid(812, *event);
  }
  EXPECT_TRUE(sim->calls().empty());
  EXPECT_TRUE(sim->postedEvents().empty());
}

TEST(OpenDesktop, AScenarioThatCannotBeLoaded) {
  CommandLine line;
  line.simDesktop = "/nonexistent/scenario.json";
  std::string error;
  EXPECT_FALSE(openDesktop(line, platform::systemClock(), error));
  EXPECT_EQ(error, "cannot open /nonexistent/scenario.json");
}

}  // namespace
}  // namespace vanu::app
