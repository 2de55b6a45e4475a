// The embedded pages: packed at build, unpacked when served, with the types pages need.

#include <fstream>
#include <sstream>

#include "gui_support.hpp"

namespace zorvane::testing {
namespace {

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EmbeddedPages, UnpackToTheSourceFiles) {
  const shell::AssetPack pages = shell::embedded_pages();
  ASSERT_TRUE(pages.compressed);
  const auto page = shell::read_asset(pages, "/renderer/manager/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, source_file("web/renderer/manager/index.html"));
  EXPECT_FALSE(shell::read_asset(pages, "/renderer/manager/missing.html").has_value());
  EXPECT_FALSE(shell::read_asset(pages, "renderer/manager/index.html").has_value());
  const auto bridge = shell::read_asset(shell::embedded_bridge(), "/common.js");
  ASSERT_TRUE(bridge.has_value());
  EXPECT_EQ(*bridge, source_file("app/bridge/common.js"));
}

TEST(EmbeddedPages, MimeTypes) {
  EXPECT_EQ(shell::mime_type("/a/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::mime_type("/a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::mime_type("/a/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(shell::mime_type("/vendor/pdfjs/wasm/openjpeg.wasm"), "application/wasm");
  EXPECT_EQ(shell::mime_type("/a.b/noext"), "application/octet-stream");
}

class ServedPagesTest : public ShellTest {
 protected:
  void add_pages(MemoryPages& pages) override {
    pages.add("/m/index.html",
              "<!doctype html><script type=module src=./main.js></script>"
              "<link rel=stylesheet href=./s.css><p id=p>x</p>");
    pages.add("/m/main.js", "import { value } from './lib.js'; window.loadedValue = value;");
    pages.add("/m/lib.js", "export const value = 'module ' + '书';");
    pages.add("/m/s.css", "#p { color: rgb(1, 2, 3); }");
  }
};

TEST_F(ServedPagesTest, ModulesAndStylesLoadFromOurScheme) {
  open("manager", "m/index.html");
  ASSERT_TRUE(spin_until([&] { return js("manager", "window.loadedValue")["value"] != nullptr; }));
  EXPECT_EQ(js("manager", "window.loadedValue")["value"], "module 书");
  EXPECT_EQ(js("manager", "getComputedStyle(document.getElementById('p')).color")["value"],
            "rgb(1, 2, 3)");
  EXPECT_EQ(js("manager", "location.origin")["value"], "zorvane://localhost");
  EXPECT_EQ(js("manager", "window.isSecureContext")["value"], true);
  EXPECT_EQ(
      js("manager",
         "fetch('zorvane://localhost/m/none.js').then(() => 'served', () => 'refused')")["value"],
      "refused");
}

}  // namespace
}  // namespace zorvane::testing
