/*
 * Checks how the arguments, program name first, are read into options: a process id, speech mode,
 * a simulated desktop, version and help. An option that is missing or can't be used shows in the
 * result as -1, an empty optional or false, not as an error.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vanu::app {
namespace {

struct PidCase {
  std::vector<std::string> args;
  platform::Pid expected;
};

TEST(CommandLine, VanuPid) {
  // The whole argument has to be a number: one sign and leading zeros are accepted, spaces and
  // trailing letters are not. The range is that of 32 bits, so 2147483647 is kept and 2147483648
  // gives -1. The first flag decides even when its value is bad: "bad" followed by a good 6 still
  // gives -1.
  const std::vector<PidCase> cases = {
      {{"helper", "--vanu-pid", "812"}, 812},
      {{"helper", "x", "y", "--vanu-pid", "812", "z"}, 812},
      {{"helper", "--vanu-pid", "+812"}, 812},
      {{"helper", "--vanu-pid", "-3"}, -3},
      {{"helper", "--vanu-pid", "000812"}, 812},
      {{"helper", "--vanu-pid", "2147483647"}, 2147483647},
      {{"helper", "--vanu-pid", "-2147483648"}, -2147483648},
      {{"helper", "--vanu-pid", "812x"}, -1},
      {{"helper", "--vanu-pid", " 812"}, -1},
      {{"helper", "--vanu-pid", ""}, -1},
      {{"helper", "--vanu-pid", "+"}, -1},
      {{"helper", "--vanu-pid", "+-1"}, -1},
      {{"helper", "--vanu-pid", "2147483648"}, -1},
      {{"helper", "--vanu-pid", "-2147483649"}, -1},
      {{"helper", "--vanu-pid", "99999999999999999999999"}, -1},
      {{"helper", "--vanu-pid"}, -1},
      {{"helper", "--vanu-pid", "5", "--vanu-pid", "6"}, 5},
      {{"helper", "--vanu-pid", "bad", "--vanu-pid", "6"}, -1},
      {{"helper"}, -1},
  };
  for (const PidCase& c : cases) EXPECT_EQ(parseCommandLine(c.args).vanuPid, c.expected) << ::testing::PrintToString(c.args);
}

TEST(CommandLine, SpeechModeNeedsFlagFirstAndFourArguments) {
  // The four arguments include the program name; those after the locale don't disturb speech mode.
  auto speech = parseCommandLine({"helper", "--speech", "/tmp/a.wav", "en-GB", "--vanu-pid", "5"});
  ASSERT_TRUE(speech.speech);
  EXPECT_EQ(speech.speech->path, "/tmp/a.wav");
  EXPECT_EQ(speech.speech->locale, "en-GB");

  // Three arguments, one short: the locale is missing.
  EXPECT_FALSE(parseCommandLine({"helper", "--speech", "/tmp/a.wav"}).speech);
  EXPECT_FALSE(parseCommandLine({"helper", "--vanu-pid", "5", "--speech", "/tmp/a.wav", "en-US"}).speech);
  // The misplaced speech flag is passed over, and the pid before it still counts.
  EXPECT_EQ(parseCommandLine({"helper", "--vanu-pid", "5", "--speech", "/tmp/a.wav", "en-US"}).vanuPid, 5);
}

TEST(CommandLine, SimulatedDesktopAnywhere) {
  EXPECT_EQ(parseCommandLine({"helper", "--vanu-pid", "5", "--sim-desktop", "d.json"}).simDesktop, "d.json");
  EXPECT_EQ(parseCommandLine({"helper", "--speech", "a", "b", "--sim-desktop", "d.json"}).simDesktop, "d.json");
  // A flag at the very end has no value to take and counts as absent.
  EXPECT_FALSE(parseCommandLine({"helper", "--sim-desktop"}).simDesktop);
}

// Each alone ends the helper after printing; beside other arguments it is
// an unknown argument, ignored, as the Vanu app's own arguments are.
TEST(CommandLine, VersionAndHelpAlone) {
  EXPECT_TRUE(parseCommandLine({"helper", "--version"}).version);
  EXPECT_TRUE(parseCommandLine({"helper", "--help"}).help);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"helper"}, {"helper", "--vanu-pid", "5", "--version"}, {"helper", "--help", "--mcp"}, {"helper", "-h"}}) {
    // Checks both flags for every row, so "--help" beside another argument must not turn on
    // either, and "-h" is no short form of it.
    const CommandLine line = parseCommandLine(args);
    EXPECT_FALSE(line.version || line.help) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(versionText().rfind("vanu-helper ", 0), 0U);
  EXPECT_NE(usageText().find("--install-gnome-extension"), std::string::npos);
}

}  // namespace
}  // namespace vanu::app
