#include "store/window_state.hpp"

#include <gtest/gtest.h>

namespace tamvero {
namespace {

TEST(WindowState, RoundTripsEveryWindowsGeometry) {
  WindowStates states;
  states["main"] = WindowState{1400, 900, 40, -20, true, false};
  states["other"] = WindowState{1000, 700, std::nullopt, std::nullopt, false, true};
  WindowStates back = parse_window_states(serialize_window_states(states));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["main"].width, 1400);
  EXPECT_EQ(back["main"].height, 900);
  EXPECT_EQ(back["main"].x, 40);
  EXPECT_EQ(back["main"].y, -20);
  EXPECT_TRUE(back["main"].maximized);
  EXPECT_FALSE(back["other"].x.has_value());
  EXPECT_TRUE(back["other"].fullscreen);
}

TEST(WindowState, DamagedOrForeignContentFallsBackToFirstRunGeometry) {
  for (std::string_view text : {"", "{", "[]", "null", R"({"main": 3})",
                                R"({"main": {"width": 0, "height": 800}})",
                                R"({"main": {"width": "1280", "height": 800}})",
                                R"({"main": {"width": 1e9, "height": 800}})"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
  // Half a position is no position.
  auto states = parse_window_states(R"({"main": {"width": 1300, "height": 810, "x": 5}})");
  ASSERT_EQ(states.count("main"), 1u);
  EXPECT_FALSE(states["main"].x.has_value());
  EXPECT_FALSE(states["main"].y.has_value());
}

}  // namespace
}  // namespace tamvero
