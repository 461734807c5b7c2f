// What changed between two snapshots of one window, told the way a person
// would see it. Elements are matched by what identifies them to a person
// (role, name, context line, and the order among elements alike in these),
// not by path or id, so that a row inserted above leaves every later
// element unchanged. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace vanu {

// The `changes` of a snapshot whose elements are `after`, given the element
// records of the window's previous snapshot, `before`:
//   added:   ids (of `after`) of elements that were not there;
//   removed: {role, name, path[, context]} of elements no longer there;
//   changed: {id, was: {field: earlier value}} for the fields that differ
//            among value, name, disabled, offscreen, options and context
//            (a field that was absent was null; a flag that was absent was
//            false);
//   unchanged: how many elements are the same in every one of those;
//   renumbered: {id: the id it had} for the elements still there whose id
//            moved (ids are numbered afresh by each snapshot).
nlohmann::json changesBetween(const nlohmann::json& before, const nlohmann::json& after);

}  // namespace vanu
