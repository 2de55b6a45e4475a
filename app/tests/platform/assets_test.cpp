// The embedded pages: packed at build, unpacked when served, with the types pages need.

#include <string>

#include <gtest/gtest.h>

#include "platform/assets.hpp"
#include "test_files.hpp"

namespace zorvane::testing {
namespace {

// Reads files out of the embedded packs and compares them whole with the source tree, then checks
// the type chosen for a path from its extension. The pack must report itself compressed first, so
// that the comparison covers unpacking as well.
TEST(EmbeddedPages, UnpackToTheSourceFiles) {
  const shell::AssetPack pages = shell::embedded_pages();
  ASSERT_TRUE(pages.compressed);
  const auto page = shell::read_asset(pages, "/renderer/manager/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, zv_test::source_file("web/renderer/manager/index.html"));
  EXPECT_FALSE(shell::read_asset(pages, "/renderer/manager/missing.html").has_value());
  // Paths are matched with their leading slash; the same path without it finds nothing.
  EXPECT_FALSE(shell::read_asset(pages, "renderer/manager/index.html").has_value());
  const auto bridge = shell::read_asset(shell::embedded_bridge(), "/common.js");
  ASSERT_TRUE(bridge.has_value());
  EXPECT_EQ(*bridge, zv_test::source_file("app/bridge/common.js"));
}

TEST(EmbeddedPages, MimeTypes) {
  EXPECT_EQ(shell::mime_type("/a/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::mime_type("/a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::mime_type("/a/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(shell::mime_type("/vendor/pdfjs/wasm/openjpeg.wasm"), "application/wasm");
  // The dot belongs to the folder, not the file name, so there is no extension and the generic
  // type is given.
  EXPECT_EQ(shell::mime_type("/a.b/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace zorvane::testing
