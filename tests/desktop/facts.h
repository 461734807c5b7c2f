// Comparing what two read-ahead runs of the same objects kept, for the
// tests of the ways a run may read less than one call per fact.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "platform/atspi/atspi_tree.h"

namespace vanu::test {

// Everything a read ahead keeps of an object that a walk reads.
inline nlohmann::json factsJson(const platform::atspi::Facts& f) {
  nlohmann::json children = nlohmann::json::array();
  for (const auto& c : f.children) children.push_back(c.key());
  nlohmann::json out{{"role", f.role},
                     {"states", f.states},
                     {"name", f.name},
                     {"description", f.description},
                     {"children", children},
                     {"attributes", f.attributes},
                     {"text", f.text ? nlohmann::json(*f.text) : nlohmann::json()},
                     {"number", f.number ? nlohmann::json(*f.number) : nlohmann::json()},
                     {"label", f.label ? nlohmann::json(f.label->key()) : nlohmann::json()}};
  if (f.extents)
    out["extents"] = {f.extents->origin.x, f.extents->origin.y, f.extents->size.width, f.extents->size.height};
  return out;
}

// Expects that `actual`'s run kept the same facts as `expected`'s, object
// by object from `root` down through the children `expected` read, in
// their order; gives the objects compared.
inline std::vector<platform::atspi::Ref> expectSameFacts(const platform::atspi::Tree& expected, const platform::atspi::Tree& actual,
                              const platform::atspi::Ref& root) {
  using platform::atspi::ROLE;
  std::vector<platform::atspi::Ref> queue{root};
  for (size_t i = 0; i < queue.size(); ++i) {
    const auto* want = expected.stored(queue[i], ROLE);
    const auto* got = actual.stored(queue[i], ROLE);
    if (!want || !got) {
      ADD_FAILURE() << "not read: " << queue[i].path;
      continue;
    }
    nlohmann::json gotFacts = factsJson(*got), wantFacts = factsJson(*want);
    // A read that leaves what is out of view for later reads where those
    // parts stand; the others may not have needed it.
    if (gotFacts.contains("extents") != wantFacts.contains("extents")) {
      gotFacts.erase("extents");
      wantFacts.erase("extents");
    }
    EXPECT_EQ(gotFacts, wantFacts) << queue[i].path;
    for (const auto& c : want->children)
      if (expected.stored(c, ROLE)) queue.push_back(c);
  }
  return queue;
}

}  // namespace vanu::test
