// Which machines the pages are composited on: those with a DRM render node the user may open.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "platform/render_node.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// Asks has_render_node about a made-up device folder, emptied and refilled for each case, so the
// machine's own devices play no part. Empty plain files are enough to stand for the nodes.
TEST(RenderNode, OnlyARenderNodeThatOpensCounts) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> files;
    bool expected;
  };
  const Case cases[] = {
      {"no devices at all", {}, false},
      {"a display card without a render node", {"card0"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a later render node", {"by-path", "renderD129"}, true},
  };
  // The process id keeps test runs going on side by side out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("zv-dri-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* name : c.files)
      std::ofstream(root / name) << "";
    EXPECT_EQ(mac::has_render_node(root), c.expected) << c.what;
  }
  fs::remove_all(root);
  // The root itself is gone now, which must give false just as an empty folder does.
  EXPECT_FALSE(mac::has_render_node(root)) << "a machine without the folder";
}

}  // namespace
}  // namespace zorvane::testing
