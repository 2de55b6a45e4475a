#pragma once
// Benchmarks that measure a page through the real bridge open it alike: one window whose bridge
// is the program's own, waited for until the page has loaded.

#include <string>

#include "main_loop.hpp"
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
  bool loaded = false;
  spec.on_page_load = [&loaded](shell::PageLoad event, const std::string&) {
    loaded = loaded || event == shell::PageLoad::finished;
  };
  if (app.build_window(spec) || !zorvane::testing::spin_until([&] { return loaded; }))
    return nullptr;
  return app.web_view(spec.label);
}

}  // namespace zv_bench
