// The embedded pages as a page meets them: served from our scheme with the types it needs.

#include <fstream>
#include <sstream>

#include "gui_support.hpp"

namespace zorvane::testing {
namespace {

// Serves a small page from memory whose script imports a second module and whose style comes from
// a linked sheet, then asks the open window what took effect. The script's result and the computed
// colour show that each kind of file was accepted.
class ServedPagesTest : public ShellTest {
 protected:
  void add_pages(MemoryPages& pages) override {
    pages.add("/m/index.html",
              "<!doctype html><script type=module src=./main.js></script>"
              "<link rel=stylesheet href=./s.css><p id=p>x</p>");
    // A module's bindings are not global, so the value is put on window for the test to read.
    pages.add("/m/main.js", "import { value } from './lib.js'; window.loadedValue = value;");
    pages.add("/m/lib.js", "export const value = 'module ' + '书';");
    pages.add("/m/s.css", "#p { color: rgb(1, 2, 3); }");
  }
};

TEST_F(ServedPagesTest, ModulesAndStylesLoadFromOurScheme) {
  open("manager", "m/index.html");
  // The module runs some time after opening; until then the value reads as null.
  ASSERT_TRUE(spin_until([&] { return js("manager", "window.loadedValue")["value"] != nullptr; }));
  EXPECT_EQ(js("manager", "window.loadedValue")["value"], "module 书");
  EXPECT_EQ(js("manager", "getComputedStyle(document.getElementById('p')).color")["value"],
            "rgb(1, 2, 3)");
  EXPECT_EQ(js("manager", "location.origin")["value"], "zorvane://localhost");
  EXPECT_EQ(js("manager", "window.isSecureContext")["value"], true);
  // Any response, even an error status, would give 'served'; only a rejected fetch gives
  // 'refused'.
  EXPECT_EQ(
      js("manager",
         "fetch('zorvane://localhost/m/none.js').then(() => 'served', () => 'refused')")["value"],
      "refused");
}

}  // namespace
}  // namespace zorvane::testing
