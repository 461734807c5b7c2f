#include "platform/window_record.h"

#include <gtest/gtest.h>

namespace vanu::platform {
namespace {

TEST(WindowRecord, WhatABackendWritesReadsBackTheSame) {
  WindowRecord full;
  full.number = 305;
  full.ownerPid = 812;
  full.ownerName = "Chart";
  full.name = "Rivera, Ana";
  full.layer = 0;
  full.alpha = 0.5;
  full.bounds = Rect::make(10, 20, 800, 600);
  full.onScreen = true;
  const WindowRecord back = WindowRecord::from(full.description());
  EXPECT_EQ(back.number, full.number);
  EXPECT_EQ(back.ownerPid, full.ownerPid);
  EXPECT_EQ(back.ownerName, full.ownerName);
  EXPECT_EQ(back.name, full.name);
  EXPECT_EQ(back.layer, full.layer);
  EXPECT_EQ(back.alpha, full.alpha);
  EXPECT_EQ(back.bounds, full.bounds);
  EXPECT_TRUE(back.onScreen);

  // Off screen, the key is left out, as the server does.
  WindowRecord hidden;
  hidden.number = 1;
  EXPECT_FALSE(hidden.description().contains(kCGWindowIsOnscreen));
}

TEST(WindowRecord, KeysOfAnotherTypeReadAsAbsent) {
  const WindowDescription odd = {{kCGWindowNumber, Value("305")},
                                 {kCGWindowOwnerPID, Value(true)},
                                 {kCGWindowIsOnscreen, Value(std::int64_t{1})},
                                 {kCGWindowBounds, Value(Value::Dictionary{{"X", Value(1.0)}, {"Y", Value(2.0)}})}};
  const WindowRecord r = WindowRecord::from(odd);
  EXPECT_FALSE(r.number);
  EXPECT_FALSE(r.ownerPid);
  EXPECT_FALSE(r.onScreen);
  EXPECT_FALSE(r.bounds);
  EXPECT_EQ(r.frame(), Rect{});
}

}  // namespace
}  // namespace vanu::platform
