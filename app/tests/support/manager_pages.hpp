#pragma once
// The manager pages as the user meets them: the page files served from our scheme in a real
// web view, with a scripted `window.api` in place of the bridge and the core.

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "gui_support.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {

inline std::string read_source(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every page file under web/renderer and web/shared, at the paths the program serves them.
inline void add_web_pages(MemoryPages& pages) {
  const std::filesystem::path web = std::filesystem::path(ZV_SOURCE_DIR) / "web";
  for (const char* folder : {"renderer", "shared"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web / folder)) {
      if (!entry.is_regular_file()) continue;
      pages.add("/" + entry.path().lexically_relative(web).generic_string(),
                read_source(entry.path()));
    }
  }
}

// Opens the manager page in a window with the scripted api, configured by `config` (see
// scripted_api.js), and waits until the page has drawn itself.
class ManagerPage {
 public:
  ManagerPage(std::function<void(MemoryPages&)> extra = {}) {
    add_web_pages(pages_);
    if (extra) extra(pages_);
    app_ = std::make_shared<shell::App>(pages_.pack(), shell::embedded_bridge());
  }
  ~ManagerPage() {
    if (app_ && app_->has_window("manager")) app_->destroy_window("manager");
  }

  bool open(const Json& config, int width = 1100, int height = 720) {
    shell::WindowSpec spec;
    spec.label = "manager";
    spec.url = shell::page_url("renderer/manager/index.html");
    spec.title = "Zorvane";
    spec.width = width;
    spec.height = height;
    spec.init_script =
        "window.__fakeConfig = " + zv_core::json::to_compact(config) + ";\n" +
        read_source(std::filesystem::path(ZV_SOURCE_DIR) / "app/tests/support/scripted_api.js");
    return open_page_window(*app_, spec) &&
           wait_for("document.documentElement.dataset.ready === '1'");
  }

  WebKitWebView* view() const { return app_->web_view("manager"); }
  GtkWidget* window() const { return app_->gtk_window("manager"); }

  Json js(const std::string& expression) { return page_js(view(), expression); }

  // The expression's value, or null when it failed.
  Json value(const std::string& expression) {
    Json answer = js(expression);
    EXPECT_EQ(answer["ok"], true) << expression << ": " << answer;
    return answer.contains("value") ? answer["value"] : Json();
  }

  // The centres of the elements an expression lists, in the window's coordinates: where a
  // real pointer clicks them in a window of the same size.
  std::vector<std::pair<int, int>> centres_of(const std::string& elements) {
    std::vector<std::pair<int, int>> out;
    for (const Json& centre : value("Array.from(" + elements +
                                    ", (e) => { const r = e.getBoundingClientRect(); return "
                                    "[Math.round(r.x + r.width / 2), Math.round(r.y + r.height / "
                                    "2)]; })"))
      out.emplace_back(centre[0].get<int>(), centre[1].get<int>());
    return out;
  }

  // Waits, inside the page, until the expression is truthy.
  bool wait_for(const std::string& expression, int limit_ms = 10000) {
    return page_wait_for(view(), expression, limit_ms);
  }

  shell::App& app() { return *app_; }

  // With ZV_SCREENSHOTS set to a folder, saves what the window shows there as <name>.png, to be
  // looked at; true when saved or not asked for.
  bool snapshot(const std::string& name) {
    const char* folder = std::getenv("ZV_SCREENSHOTS");
    if (!folder) return true;
    // Lets a transition that the last change started come to its end.
    value("new Promise((r) => setTimeout(() => r(true), 300))");
    struct Shot {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Shot*>(data);
          out->surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          out->done = true;
        },
        &shot);
    spin_until([&] { return shot.done; });
    if (!shot.surface) return false;
    const std::string path = std::string(folder) + "/" + name + ".png";
    const bool ok = cairo_surface_write_to_png(shot.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot.surface);
    return ok;
  }

 private:
  MemoryPages pages_;
  std::shared_ptr<shell::App> app_;
};

}  // namespace zorvane::testing
