#include "manager/window.hpp"

#include <system_error>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "desktop/context.hpp"
#include "desktop/types.hpp"
#include "display/shortcuts.hpp"
#include "lookup/player.hpp"
#include "manager/requests.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/lookup/lookup.hpp"

namespace zorvane::manager {

namespace {

constexpr const char* kPage = "renderer/manager/index.html";
constexpr std::string_view kPlayerPage = "/reader.html";

constexpr std::string_view kPlayerStart = "quorvel://start";

// The page-load handler runs on the main thread; what it changes belongs to the core.
void on_page_load(const ipc::Tx& tx, shell::PageLoad load) {
  tx.post_job(ipc::Job([load](core::CoreState& state) {
    if (load == shell::PageLoad::finished) {
      state.desktop.present_window(core::kManagerLabel);
    } else {
      lift_shortcut_suspension(state);
    }
  }));
}

// The page's own background (its styles' --bg), shown from the moment the window opens rather
// than the theme's grey until the page has painted.
constexpr shell::Rgba kLightPage{0xf7 / 255.0, 0xf7 / 255.0, 0xf5 / 255.0, 1};
constexpr shell::Rgba kDarkPage{0x1c / 255.0, 0x1d / 255.0, 0x1f / 255.0, 1};

shell::WindowSpec manager_window_spec(const ipc::Tx& tx, bool dark) {
  shell::WindowSpec spec;
  spec.background = dark ? kDarkPage : kLightPage;
  spec.label = core::kManagerLabel;
  spec.url = shell::page_url(kPage);
  spec.title = shell::app_context().product_name;
  spec.width = 1040;
  spec.height = 700;
  spec.min_width = 860;
  spec.min_height = 560;
  spec.hidden = true;
  spec.init_script = manager::bridge_declarations();
  spec.file_picker = import_file_picker();
  spec.on_navigate = [tx](const std::string& url) {
    // The player's start link starts the player; the page stays where it is.
    if (url == kPlayerStart) {
      tx.post_job(ipc::Job(lookup::open_player_job));
      return false;
    }
    return filter_navigation(url);
  };
  spec.on_page_load = [tx](shell::PageLoad load, const std::string&) { on_page_load(tx, load); };
  spec.on_file_drop = [tx](shell::FileDrop drop) {
    tx.post_job(
        ipc::Job([drop = std::move(drop)](core::CoreState& state) { file_dropped(state, drop); }));
  };
  return spec;
}

}  // namespace

// The page's one file input is the import dialog's: the chooser bears its title and offers
// the kinds of file it reads (the list the input's accept attribute names, and EPUB, which
// the dialog hands on to the book import).
std::shared_ptr<const shell::FileDialogSpec> import_file_picker() {
  auto spec = std::make_shared<shell::FileDialogSpec>();
  spec->title = "导入内容";
  spec->filter_name = "能导入的文件（TXT、CSV、Excel、JSON、Markdown、PDF、EPUB）";
  spec->extensions = {"txt", "csv", "tsv", "xlsx", "xlsm", "json", "md", "markdown", "pdf", "epub"};
  return spec;
}

void open_window(core::CoreState& state, std::optional<std::string> view) {
  if (state.quitting) return;
  if (state.desktop.has_window(core::kManagerLabel)) {
    state.desktop.present_window(core::kManagerLabel);
    if (view) core::emit_manager_event(state, zv_core::Json{{"type", "navigate"}, {"view", *view}});
    return;
  }
  // The page reads a pending view once, through getState.
  state.pending_manager_view = std::move(view);
  timers::cancel_timer(state.timers, timers::TimerKind::plain(timers::Kind::DockCheck));
  const auto& ask_dark = state.desktop.dark_appearance;
  const bool dark = ask_dark && ask_dark().value_or(false);
  if (const zv_core::Result<void> built =
          state.desktop.build_window(manager_window_spec(state.tx, dark), "api");
      !built) {
    zv_core::log::line("[manager] " + built.error().message);
  }
}

void file_dropped(core::CoreState& state, const shell::FileDrop& drop) {
  state.dropped_file = core::DroppedFile{"drop-" + std::to_string(++state.drops), drop.path};
  std::error_code error;
  const bool folder = std::filesystem::is_directory(drop.path, error);
  core::emit_manager_event(
      state, zv_core::Json{{"type", "fileDropped"},
                           {"token", state.dropped_file->token},
                           {"name", zv_core::text::sanitize_utf8(drop.path.filename().string())},
                           {"folder", folder},
                           {"x", drop.x},
                           {"y", drop.y}});
}

bool filter_navigation(const std::string& url) {
  if (shell::classify_page(url) == shell::PageOrigin::own) return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  return zv_core::lookup::is_lookup_page(kPlayerOrigin, url, kPlayerPage);
}

void lift_shortcut_suspension(core::CoreState& state) {
  if (!state.shortcuts.suspended) return;
  state.shortcuts.suspended = false;
  display::register_shortcuts(state);
}

}  // namespace zorvane::manager
