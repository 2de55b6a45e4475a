// The helper without a display to present on.

#include <gtest/gtest.h>

#include "helper_process.hpp"

namespace zv_touchbar::testing {
namespace {

TEST(HelperWithoutDisplay, WritesOnlyUnsupportedAndExitsWithTwo) {
  // Names without "=" are removed from the inherited environment, so the helper finds no display
  // even when the tests run on a desktop. It must then exit by itself, with its input still open.
  ChildProgram helper(helper_path(), {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(helper.started());
  EXPECT_EQ(helper.wait_exit(), std::optional<int>(2));
  EXPECT_EQ(
      helper.lines(),
      (std::vector<std::string>{
          R"({"event":"unsupported","reason":"system modal Touch Bar API is not available on this macOS version"})"}));
  EXPECT_EQ(helper.errors(), "");
}

}  // namespace
}  // namespace zv_touchbar::testing
