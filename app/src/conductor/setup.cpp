/*
 * Brings a new core state to the point where it can run, in a fixed order. The settings, the
 * library with its progress and the books are loaded first, since the later steps read them;
 * leftovers of interrupted writes are then removed before anything new is started. The menu,
 * shortcuts, tray, inbox and cloud copy come next, then the run state and the audio watcher. The
 * manager window opens last, if the arguments, the login setting and the first run call for it.
 */
#include "conductor/setup.hpp"

#include <algorithm>

#include "conductor/loop.hpp"
#include "core/notices.hpp"
#include "core/refreshes.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "display/run_state.hpp"
#include "display/shortcuts.hpp"
#include "display/tray_model.hpp"
#include "helpers/audio_watch.hpp"
#include "manager/window.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/vocab/cloud_export.hpp"
#include "zv_core/vocab/inbox.hpp"
#include "zv_core/vocab/inbox_watch.hpp"

namespace zorvane::conductor {

using core::CoreState;
using core::DataFile;
using core::kDataFiles;

namespace {

namespace library = zv_core::library;

constexpr std::string_view kReopenFlag = "--reopen-manager";
constexpr std::string_view kHiddenFlag = "--hidden";
constexpr std::string_view kBookViewPrefix = "book:";

void load_settings(CoreState& state) {
  state.settings = zv_core::defaults::load_settings(state.settings_store.path);
}

void load_books(CoreState& state) {
  zv_core::bookshelf::init_bookshelf(state.bookshelf, state.data_folder);
  zv_core::bookshelf::load_books(state.bookshelf, static_cast<double>(state.clock->epoch_ms()));
}

// Writes cut short by a kill leave their temporary files, and an import killed before its
// record was saved its chapters; at set-up no save or import is on its way yet.
void remove_leftovers(CoreState& state) {
  for (const DataFile file : kDataFiles)
    zv_core::store::remove_leftover_temporary(data_store(state, file).path);
  zv_core::store::remove_leftover_temporary(state.data_folder / "inbox" /
                                            zv_core::inbox::kFeaturesName);
  zv_core::bookshelf::remove_leftover_chapters(state.bookshelf);
}

void start_inbox_watcher(CoreState& state, const std::filesystem::path& folder) {
  // The inbox goes when its data folder is removed: the watcher's end is when the data files are
  // looked for.
  zv_core::inbox::WatchResult watch = zv_core::inbox::watch_folder(
      folder, [tx = state.tx] { tx.post_job(timers::arm_inbox_rescan()); },
      [tx = state.tx](const std::string& message) {
        zv_core::log::line("[inbox] " + message);
        tx.post_job(ipc::Job([](CoreState& target) { core::rewrite_missing_files(target); }));
      });
  if (!watch.watcher) {
    zv_core::log::line("[inbox] " + watch.error);
    return;
  }
  state.inbox_watcher = std::move(watch.watcher);
}

void set_up_inbox(CoreState& state) {
  const std::filesystem::path folder = state.data_folder / "inbox";
  const bool prepared = zv_core::inbox::prepare_folder(folder);
  state.inbox_folder = folder;
  // A folder that could not be prepared skips just this first scan. The watcher is still tried and
  // the poll timer is armed in any case, so the inbox does not hang on the watcher alone.
  if (prepared) rescan_inbox(state);
  start_inbox_watcher(state, folder);
  timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::InboxPoll), kInboxPollMs);
}

bool is_book_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// "book:ab-1" is known; "book:" has no id and "book:a/b" holds a character outside the id set, so
// both are refused. restart_argument uses the same test before it passes a view on.
bool is_known_view(std::string_view view) {
  if (view == "settings" || view == "quiz" || view == "book") return true;
  if (!view.starts_with(kBookViewPrefix)) return false;
  const std::string_view id = view.substr(kBookViewPrefix.size());
  return !id.empty() && std::all_of(id.begin(), id.end(), is_book_id_char);
}

StartWindow decide_start_window(const std::vector<std::string>& args, bool launch_at_login,
                                bool first_run) {
  StartWindow start;
  // The reopen flag is looked for first and wins over the hidden flag; either one wins over the
  // login rule.
  const auto reopen = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
    return arg.starts_with(kReopenFlag);
  });
  if (reopen != args.end()) {
    start.open = true;
    // The flag and the one byte after it ("=") are skipped, whatever that byte is.
    if (reopen->size() > kReopenFlag.size()) start.view = reopen->substr(kReopenFlag.size() + 1);
  } else if (std::find(args.begin(), args.end(), kHiddenFlag) != args.end()) {
    start.open = false;
  } else {
    // Without a flag the window stays shut only when the program is set to launch at login and
    // this is not its first run.
    start.open = !(launch_at_login && !first_run);
  }
  if (!start.open) {
    // A view is kept only with an open window. The first run replaces any view with "welcome",
    // which is_known_view would refuse, so that case comes before the check. An unknown view still
    // opens the window, only without a view: the "decks" that restart_argument falls back on ends
    // up this way.
    start.view.reset();
  } else if (first_run) {
    start.view = "welcome";
  } else if (start.view && !is_known_view(*start.view)) {
    start.view.reset();
  }
  return start;
}

void set_up_core(CoreState& state, const std::vector<std::string>& args) {
  load_settings(state);
  library::load_library(state.library);
  library::load_progress(state.library);
  if (state.library.first_run) library::add_sample_decks(state.library);
  load_books(state);
  // Comes after load_books, as the leftover chapters are looked for through the bookshelf it sets
  // up, and before the inbox is started.
  remove_leftovers(state);
  core::note_files_on_disk(state);
  core::tell_set_aside_files(state);
  display::create_app_menu(state);
  display::sync_shortcuts(state);
  display::relabel_keys(state);
  display::watch_keyboard_layout(state);
  // Decided only now because both values come from the loading above: on defaults alone, a start
  // at login could open the window.
  const StartWindow start =
      decide_start_window(args, state.settings.launchAtLogin, state.library.first_run);
  display::create_tray(state);
  set_up_inbox(state);
  core::schedule_cloud_export(state);
  state.cloud = zv_core::cloud_export::open_cloud_export(state.library);
  engine::apply_run_state(state);
  audio_watch::update_watcher(state);
  if (start.open) manager::open_window(state, start.view);
}

}  // namespace zorvane::conductor
