// Each AX attribute of an object, answered from the facts the tree read of
// it (and, for a few attributes, a call or two more). Not thread-safe: the
// service holds its lock around every use.
#pragma once

#include <string_view>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_tree.h"

namespace vanu::platform::atspi {

// An AX attribute of an object from its facts; a few attributes ask the
// tree for more.
Copied readFact(Tree& tree, const Facts& facts, std::string_view attribute);
// The focused object of an application.
Copied focusedIn(Tree& tree, const Ref& app);

}  // namespace vanu::platform::atspi
