// The role vocabulary of the wire: the short names a snapshot and a
// recording give the controls the helper deals with. Pure; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vanu {

// The wire role of an element with this role and subrole (each "" when the
// element has none); absent when it is no control of interest.
std::optional<std::string> simpleRole(std::string_view role, std::string_view subrole);
// Whether controls of an AX role are listed under some subrole.
bool listable(std::string_view role);

// Wire roles that take typed text, and those that read as on or off.
inline const std::set<std::string> TEXT_ROLES = {"textfield", "searchbox", "textarea", "combobox"};
inline const std::vector<std::string> TOGGLE_ROLES = {"checkbox", "switch", "radio"};

// Whether `role` is one of `roles`.
bool among(const std::vector<std::string>& roles, const std::string& role);

}  // namespace vanu
