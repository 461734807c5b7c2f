// The AX actions and writes, done through AT-SPI's action, editable-text,
// value and selection interfaces, and the hit test below a point. Not
// thread-safe: the service holds its lock around every use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_tree.h"

namespace vanu::platform::atspi {

// The AX actions an object offers; none when it does not answer.
std::optional<std::vector<std::string>> actionsOf(Tree& tree, const Ref& ref);
AXError perform(Tree& tree, const Ref& ref, std::string_view axAction);
AXError write(Tree& tree, const Ref& ref, std::string_view attribute, const Value& value);
// The deepest object under a point of the screen, from `object` down.
Ref deepest(Tree& tree, Ref object, double x, double y);

}  // namespace vanu::platform::atspi
