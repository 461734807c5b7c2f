// Names of the core types for headers that only pass them along; include
// core/context.h or core/channel.h where their members are used.
#pragma once

namespace vanu {

struct Context;
class Channel;

}  // namespace vanu
