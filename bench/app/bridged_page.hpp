#pragma once
// Benchmarks that measure a page through the real bridge open it alike: one window whose bridge
// is the program's own, waited for until the page has loaded.

#include <memory>
#include <string>
#include <string_view>

#include "manager/requests.hpp"
#include "page_window.hpp"
#include "platform/shell.hpp"

namespace zv_bench {

// A shell whose one page, "b/index.html", is `page`: text that lives as long as the program, as
// the built-in pages do. The entry stays beside the shell, which reads it while it lives.
class OnePageShell {
 public:
  explicit OnePageShell(std::string_view page)
      : entry_{"/b/index.html", 0, static_cast<uint32_t>(page.size()),
               static_cast<uint32_t>(page.size())},
        app_(std::make_shared<zorvane::shell::App>(
            zorvane::shell::AssetPack{std::span<const zorvane::shell::AssetEntry>(&entry_, 1),
                                      reinterpret_cast<const unsigned char*>(page.data()), false},
            zorvane::shell::embedded_bridge())) {}

  const std::shared_ptr<zorvane::shell::App>& app() const { return app_; }

 private:
  zorvane::shell::AssetEntry entry_;
  std::shared_ptr<zorvane::shell::App> app_;
};

// The page's view once it has loaded, or null when it never did.
inline WebKitWebView* open_bridged_page(zorvane::shell::App& app, const std::string& page,
                                        int width, int height) {
  namespace shell = zorvane::shell;
  shell::WindowSpec spec;
  spec.label = "manager";
  spec.url = shell::page_url(page);
  spec.width = width;
  spec.height = height;
  // The manager's bridge reads the names of its methods, declared before it, as the program does.
  spec.init_script = zorvane::manager::bridge_declarations() + shell::bridge_script(app, "api");
  return zorvane::testing::open_page_window(app, spec) ? app.web_view(spec.label) : nullptr;
}

}  // namespace zv_bench
