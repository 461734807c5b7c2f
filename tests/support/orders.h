// Test support: the orders window of tests/data/orders.json (process 4300,
// window 700), a scenario whose actions change the window later on: Sign
// shows a dialog and retitles the window after 800 ms, Confirm signature
// closes it 500 ms after, Add order inserts a row above the others and
// Discontinue removes one.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/harness.h"
#include "support/process.h"

namespace vanu::test {

inline constexpr int ORDERS_PID = 4300;
inline constexpr int ORDERS_WINDOW = 700;

inline std::string ordersPath() { return std::string(sourceDir()) + "/tests/data/orders.json"; }
inline nlohmann::json ordersScenario() { return nlohmann::json::parse(std::ifstream(ordersPath())); }

// What the person (or the application) does to the window, through the
// simulated desktop rather than the helper.
inline void press(Harness& h, const char* id) {
  ASSERT_EQ(h.ctx->ax().performAction(h.sim().element(id), "AXPress"), platform::AXError::success) << id;
}
inline void setValue(Harness& h, const char* id, const char* value) {
  ASSERT_EQ(h.ctx->ax().setAttributeValue(h.sim().element(id), "AXValue", platform::Value(value)),
            platform::AXError::success) << id;
}

}  // namespace vanu::test
