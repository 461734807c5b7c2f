// Context lines: after a walk, each element record gets the static text on
// its visual line, left to right, or else the text of a nearby container
// with its own name taken out. Works only on what the walk collected; makes
// no platform calls.
#pragma once

#include "snapshot/walker.h"

namespace vanu {

// Gives the walk's element records their "context" line; called once after
// the walk.
void resolveContext(Walker& walker);

}  // namespace vanu
