#pragma once
// core/: the core thread's floor, under every subsystem, standing on ipc/ and desktop/: the
// state, the clock and the timer table, the saves, the names of the named actions and the table
// of calls a subsystem makes of the conductor. Subsystems keep their part of the state in
// data-only headers (`*_state.hpp`); this header includes them all, so touching one rebuilds
// every file that includes the state.
//
// The one state of the core thread. Only the core thread touches it; every other thread posts a
// message on the core channel instead, so nothing here is locked.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/audio_state.hpp"
#include "core/clock.hpp"
#include "core/conductor_calls.hpp"
#include "core/cycle_state.hpp"
#include "core/lookup_state.hpp"
#include "core/overlay_state.hpp"
#include "core/random.hpp"
#include "core/reader_state.hpp"
#include "core/shortcut_state.hpp"
#include "core/speech_state.hpp"
#include "core/timer_table.hpp"
#include "core/touchbar_state.hpp"
#include "desktop/ports.hpp"
#include "desktop/tray_items.hpp"
#include "ipc/channel.hpp"
#include "zv_core/base/folder_lock.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/threads.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/reader.hpp"
#include "zv_core/vocab/cloud_export.hpp"
#include "zv_core/vocab/defaults.hpp"
#include "zv_core/vocab/inbox.hpp"
#include "zv_core/vocab/inbox_watch.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane::shell {
class App;
}

namespace zorvane::core {

// What building the state reads from outside; tests hand in their own.
struct CoreEnvironment {
  std::shared_ptr<Clock> clock;
  std::optional<std::string> touchbar_override;  // ZV_TOUCHBAR
  helper::HelperLocator helper_folder;           // where zv-touchbar and zv-audio live
  // Left empty: the detached desktop and the system's randomness.
  desktop::DesktopPorts desktop{};
  engine::RandomSource random_bits{};
};
CoreEnvironment system_environment();

// A file or folder dragged onto the manager window from another program, named to the page by
// the token alone: the page may read what the user dropped and nothing else.
struct DroppedFile {
  std::string token;
  std::filesystem::path path;
};

struct CoreState {
  CoreState(ipc::Tx sender, std::filesystem::path data_folder, CoreEnvironment environment);

  std::shared_ptr<Clock> clock;
  ConductorCalls conductor;
  // Held for the life of the state, so the channel never closes under the loop.
  ipc::Tx tx;
  // What the tray and the manager say about the data files, as last shown to the user: the loop
  // compares it with the stores after each pass and redraws both when it changes.
  std::string_view save_warning;
  // Data files were found missing and written again from memory: the user is told for the rest
  // of the run.
  bool files_rewritten = false;
  // The data folder's lock, taken anew before the folder is written again after it was moved
  // or removed; none where the folder could not take one.
  std::shared_ptr<zv_core::folder_lock::FolderLock> folder_lock;
  // Another program holds the folder now at the data folder's path: nothing more is written
  // there, and the user is told.
  bool folder_in_other_hands = false;
  // What happened to the user's data that the log alone would keep from them (a data file set
  // aside, an inbox deck cut short), shown in the tray and the manager until they dismiss it.
  std::vector<std::string> notices;
  timers::TimerTable timers;
  std::filesystem::path data_folder;
  zv_core::defaults::Settings settings;
  zv_core::store::FileStore settings_store;
  // Holds the stores of library.json and progress.json with the decks and progress they save.
  zv_core::library::Library library;
  zv_core::bookshelf::Bookshelf bookshelf;
  std::optional<std::string> pending_manager_view;
  // Only the latest drop is kept: the page takes each one as soon as it hears of it.
  std::optional<DroppedFile> dropped_file;
  uint64_t drops = 0;
  overlay::OverlayPart overlay;
  engine::CardCycle cycle;
  // The card cycle's one source of randomness; reals are drawn from it by draw_unit.
  engine::RandomSource random_bits;
  // Pushes into pages, idle time, lock state and mouse position.
  desktop::DesktopPorts desktop;
  speech::SpeechState speech;
  touchbar::TouchBarLink touchbar;
  audio_watch::AudioLink audio;
  zv_core::reader::ReaderSession reader;
  books::ReaderControl reader_control;
  lookup::LookupState lookup;
  std::optional<std::filesystem::path> inbox_folder;
  zv_core::inbox::AppliedFiles inbox_applied;
  std::unique_ptr<zv_core::inbox::Watcher> inbox_watcher;
  zv_core::inbox::PassState inbox_pass;
  std::optional<zv_core::cloud_export::CloudExport> cloud;
  display::TrayState tray;
  display::ShortcutState shortcuts;

  bool quitting = false;
  bool screen_locked = false;
  bool system_asleep = false;
  bool enabled_set_by_program = false;
  bool applying_enabled_change = false;
  uint64_t reader_effect_runs = 0;
};

// The dropped file the token names, once: a second ask, or one for an older drop, gets nothing.
std::optional<std::filesystem::path> take_dropped_file(CoreState& state, const std::string& token);

// A real in [0, 1) from the state's random source.
double draw_unit(CoreState& state);

// Work too long for the core thread (reading and parsing large files) runs on a thread of its
// own; its result comes back to the core as a job, so the core keeps answering meanwhile.
// Runs `work` on a new thread named `name` and then `done` (the core state, the result) on the
// core thread. When no thread can be started, both run here and now.
template <class Work, class Done>
void run_off_core(CoreState& state, const char* name, Work work, Done done) {
  const bool started =
      zv_core::threads::start_detached(name, [tx = state.tx, work, done]() mutable {
        tx.post_job(ipc::Job([result = work(), done = std::move(done)](CoreState& core) mutable {
          done(core, std::move(result));
        }));
      });
  if (!started) done(state, work());
}

// The tray's first item and the manager's status line while a data file's last write failed, for
// want of space or for any other reason, or because its folder may not be written; and once data
// files were found missing and written again.
inline constexpr std::string_view kSavesFailingText = "⚠ 改动没能存进磁盘，检查一下磁盘空间";
inline constexpr std::string_view kSavesNotWritableText = "⚠ 改动没能存进磁盘：数据文件夹不能写入";
inline constexpr std::string_view kFolderInOtherHandsText =
    "⚠ 另一个 Zorvane 在用这个数据文件夹，这里的改动不再存进去";
inline constexpr std::string_view kFilesRewrittenText =
    "⚠ 数据文件夹里的文件不见了，已按内存里的数据重新写入";

}  // namespace zorvane::core
