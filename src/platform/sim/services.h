// The simulated desktop's five services, each over the shared World.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/sim/world.h"

namespace vanu::platform::sim {

std::unique_ptr<Accessibility> newAccessibility(World& world);
std::unique_ptr<WindowServer> newWindowServer(World& world);
std::unique_ptr<Workspace> newWorkspace(World& world);
std::unique_ptr<ScreenCapture> newScreenCapture(World& world);
std::unique_ptr<Speech> newSpeech(World& world);

}  // namespace vanu::platform::sim
