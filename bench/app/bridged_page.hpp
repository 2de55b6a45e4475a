#pragma once
// Benchmarks that measure a page through the real bridge open it alike: one window whose bridge
// is the program's own, waited for until the page has loaded.

#include <string>

#include "page_window.hpp"
#include "platform/shell.hpp"

namespace zv_bench {

// The page's view once it has loaded, or null when it never did.
inline WebKitWebView* open_bridged_page(zorvane::shell::App& app, const std::string& page,
                                        int width, int height) {
  namespace shell = zorvane::shell;
  shell::WindowSpec spec;
  spec.label = "manager";
  spec.url = shell::page_url(page);
  spec.width = width;
  spec.height = height;
  spec.init_script = shell::bridge_script(app, "api");
  return zorvane::testing::open_page_window(app, spec) ? app.web_view(spec.label) : nullptr;
}

}  // namespace zv_bench
