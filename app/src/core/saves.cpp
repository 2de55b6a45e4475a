/*
 * Maps each data file to its store and writes it from the state held in memory. Every write
 * through save_data_file first asks may_write_folder, which can retake the folder lock or set the
 * flag that stops further writes. Writes may end later on another thread: take_finished_writes
 * brings their results into the stores, and schedule_save_retry reads those results to arm the
 * timer behind retry_failed_saves. note_files_on_disk records what rewrite_missing_files later
 * compares with the disk.
 */
#include "core/saves.hpp"

#include <algorithm>
#include <utility>

#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "zv_core/base/folder_lock.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::core {

namespace {

namespace store = zv_core::store;

constexpr int kFileVersion = 1;
constexpr uint64_t kRetrySoonMs = 1'000;
constexpr uint64_t kRetrySlowMs = 30'000;
constexpr store::Millis kRewriteDelay{400};
const timers::TimerKind kRetryKey = timers::TimerKind::plain(timers::Kind::SaveRetry);

// Failed, and neither due again nor on its way.
bool waits_for_retry(const store::FileStore& store) {
  // A store with a deadline will be written by the normal pass, and a queued one has no result
  // yet, so retrying either would duplicate work.
  return store.failure && store.dirty && !store.deadline && !store.queued;
}

bool any_file(const CoreState& state, bool (*test)(const store::FileStore&)) {
  return std::any_of(kDataFiles.begin(), kDataFiles.end(),
                     [&](DataFile file) { return test(data_store(state, file)); });
}

}  // namespace

zv_core::store::FileStore& data_store(CoreState& state, DataFile file) {
  // The cast is sound because the reference comes from a state the caller holds as mutable; the
  // mapping is thus kept in the const overload alone.
  const CoreState& read_only = state;
  return const_cast<zv_core::store::FileStore&>(data_store(read_only, file));
}

const zv_core::store::FileStore& data_store(const CoreState& state, DataFile file) {
  switch (file) {
    case DataFile::library:
      return state.library.library_store;
    case DataFile::progress:
      return state.library.progress_store;
    case DataFile::books:
      return state.bookshelf.store;
    case DataFile::settings:
      break;
  }
  // Settings breaks out of the switch to reach this return, so the function yields a store on
  // every path.
  return state.settings_store;
}

void save_settings(zv_core::store::FileStore& store, const zv_core::defaults::Settings& settings) {
  zv_core::store::save_store(store,
                             [&] { return zv_core::defaults::settings_json_value(settings); });
}

void save_data_file(CoreState& state, DataFile file) {
  if (!may_write_folder(state)) {
    // Kept dirty, without a deadline the loop would find due again and again.
    data_store(state, file).deadline.reset();
    return;
  }
  switch (file) {
    case DataFile::settings:
      save_settings(state.settings_store, state.settings);
      return;
    case DataFile::library:
      zv_core::library::save_library(state.library.library_store, state.library.decks,
                                     kFileVersion);
      return;
    case DataFile::progress:
      zv_core::library::save_progress(state.library.progress_store, state.library.progress);
      return;
    case DataFile::books:
      zv_core::bookshelf::save_books(state.bookshelf.store, state.bookshelf.books,
                                     zv_core::bookshelf::kBooksVersion, state.bookshelf.unknown);
      return;
  }
}

void write_saves_behind(CoreState& state) {
  for (const DataFile file : kDataFiles)
    data_store(state, file).write_behind = true;
}

void take_finished_writes(CoreState& state) {
  for (const DataFile file : kDataFiles)
    zv_core::store::take_finished_write(data_store(state, file));
}

// The order ranks the causes: a folder held by another program hides write failures, an unwritable
// file hides other failures, and the rewritten-files text shows only when no store has a failure.
std::string_view save_warning(const CoreState& state) {
  if (state.folder_in_other_hands) return kFolderInOtherHandsText;
  if (any_file(state, [](const store::FileStore& s) {
        return s.failure && s.failure->reason == store::kNotWritable;
      }))
    return kSavesNotWritableText;
  if (any_file(state, [](const store::FileStore& s) { return s.failure.has_value(); }))
    return kSavesFailingText;
  return state.files_rewritten ? kFilesRewrittenText : std::string_view();
}

void schedule_save_retry(CoreState& state) {
  bool wrote = false;
  // The exchange stands left of the || so that it runs for every store; with wrote first, the loop
  // would stop clearing flags after the first success and a stale one would count as a new write
  // in the next pass.
  for (const DataFile file : kDataFiles)
    wrote = std::exchange(data_store(state, file).wrote, false) || wrote;
  if (!any_file(state, waits_for_retry)) {
    timers::cancel_timer(state.timers, kRetryKey);
  } else if (wrote) {
    // A success elsewhere suggests the disk works again, so this replaces a slow timer: with 20 s
    // left on it, a library write that succeeds brings the failed settings write forward to 1 s.
    timers::arm_timer(state.timers, kRetryKey, kRetrySoonMs);
  } else if (!timers::is_armed(state.timers, kRetryKey)) {
    // Armed only when idle, since this runs after each pass and re-arming would keep pushing the
    // 30 s deadline back.
    timers::arm_timer(state.timers, kRetryKey, kRetrySlowMs);
  }
}

void retry_failed_saves(CoreState& state) {
  for (const DataFile file : kDataFiles)
    if (waits_for_retry(data_store(state, file))) save_data_file(state, file);
}

void note_files_on_disk(CoreState& state) {
  for (const DataFile file : kDataFiles) {
    store::FileStore& data = data_store(state, file);
    data.on_disk = store::file_exists(data.path);
  }
}

bool may_write_folder(CoreState& state) {
  if (state.folder_in_other_hands) return false;
  // With no lock held at all, writing is allowed; otherwise the lock must still cover the folder
  // now found at the path.
  if (!state.folder_lock || state.folder_lock->covers(state.data_folder)) return true;
  const std::string folder_text = zv_core::text::sanitize_utf8(state.data_folder.native());
  // A lock file at the path that is not this program's was made by another program, which may
  // have written its own data there since: that data is not this program's to write over.
  if (!store::file_exists(state.data_folder / zv_core::folder_lock::kLockFileName)) {
    auto lock = zv_core::folder_lock::lock_folder(state.data_folder);
    if (lock) {
      state.folder_lock = std::make_shared<zv_core::folder_lock::FolderLock>(std::move(*lock));
      zv_core::log::line("[store] 数据文件夹重新加了锁：" + folder_text);
      return true;
    }
    // Only a lock held by another program forbids writing. Any other failure to lock still lets
    // the data be saved, and as the old lock stays in place, the next call tries again.
    if (lock.error().reason != zv_core::folder_lock::kHeld) {
      zv_core::log::line("[store] 数据文件夹加不上锁：" + lock.error().message);
      return true;
    }
  }
  zv_core::log::line("[store] 另一个 Zorvane 在用数据文件夹 " + folder_text + "，不再写入它");
  // Once set, this flag makes later calls return false at the top, without touching the disk or
  // logging again.
  state.folder_in_other_hands = true;
  return false;
}

bool rewrite_missing_files(CoreState& state) {
  if (state.folder_in_other_hands) return false;
  // A file counts as missing only if it was known to be on disk, so one that was never written
  // does not trigger a rewrite. The first hit is enough, because all four files are then marked.
  const auto missing = std::find_if(kDataFiles.begin(), kDataFiles.end(), [&](DataFile file) {
    const store::FileStore& data = data_store(state, file);
    return data.on_disk && !store::file_exists(data.path);
  });
  if (missing == kDataFiles.end()) return false;
  zv_core::log::line("[store] " + store::file_name_text(data_store(state, *missing).path) +
                     " 不见了，所有数据文件按内存里的数据重新写入");
  for (const DataFile file : kDataFiles) {
    store::FileStore& data = data_store(state, file);
    // Cleared so that the next check does not report the same loss again while the rewrite is
    // still waiting for its deadline.
    data.on_disk = false;
    store::mark_dirty(data, kRewriteDelay, state.clock->now());
  }
  state.files_rewritten = true;
  return true;
}

// An earlier write still on its way is seen through first, so one that failed is made again now.
void save_data_file_now(CoreState& state, DataFile file) {
  zv_core::store::FileStore& store = data_store(state, file);
  zv_core::store::finish_writes(store);
  save_data_file(state, file);
  zv_core::store::finish_writes(store);
}

void save_data_file_unless_on_disk(CoreState& state, DataFile file) {
  store::FileStore& data = data_store(state, file);
  if (data.on_disk) return;
  // Marked dirty first because a clean store would not be written; the 400 ms delay does not
  // matter here, as the save follows at once.
  store::mark_dirty(data, kRewriteDelay, state.clock->now());
  save_data_file_now(state, file);
}

void save_all(CoreState& state) {
  // Runs before the loop so that files marked dirty here are written in this same call, without
  // waiting for their deadline.
  rewrite_missing_files(state);
  for (const DataFile file : kDataFiles)
    save_data_file_now(state, file);
}

}  // namespace zorvane::core
