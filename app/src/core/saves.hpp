#pragma once
// Writing the data files: each when its save deadline has passed, all dirty ones at quit.

#include <array>
#include <string_view>

#include "zv_core/base/store.hpp"
#include "zv_core/vocab/defaults.hpp"

namespace zorvane::core {

struct CoreState;

enum class DataFile { settings, library, progress, books };
// The order in which due files are written, and in which the quit writes every dirty one.
inline constexpr std::array<DataFile, 4> kDataFiles{DataFile::settings, DataFile::library,
                                                    DataFile::progress, DataFile::books};

zv_core::store::FileStore& data_store(CoreState& state, DataFile file);
const zv_core::store::FileStore& data_store(const CoreState& state, DataFile file);

void save_settings(zv_core::store::FileStore& store, const zv_core::defaults::Settings& settings);
// Writes one file when its store is dirty; a failed write leaves it dirty without a deadline.
void save_data_file(CoreState& state, DataFile file);
// From here on the files' saves return once their bytes are handed to the writer thread, so the
// disk never holds up the core thread.
void write_saves_behind(CoreState& state);
// Takes in the files' writes that have ended since: a failed one leaves its file dirty.
void take_finished_writes(CoreState& state);
// What the tray and the manager say about the data files: a failed last write until the file's
// next write succeeds, else files found missing and written again; empty when all is well.
std::string_view save_warning(const CoreState& state);
// After each pass: a file whose write failed is written again soon after any write succeeds, so
// the warning goes once the disk is fine again, and otherwise on a slow timer while it fails.
void schedule_save_retry(CoreState& state);
// The timer's work: each failed file not already due again is written now.
void retry_failed_saves(CoreState& state);
// Which files are on disk once set-up has loaded them.
void note_files_on_disk(CoreState& state);
// Before a write to the data folder: true while this program holds the folder at its path. A
// folder moved or removed has taken the lock along, so the lock is taken anew at the path where
// no other program has made a folder there; once another one has, nothing more is written there.
bool may_write_folder(CoreState& state);
// A file the program holds found missing (its folder removed while the program runs): every file
// is marked to be written again from memory, and the user is told. True when one was missing.
bool rewrite_missing_files(CoreState& state);
// The file, when dirty, on disk before it returns: what the user is told was saved then outlives
// a kill of the program.
void save_data_file_now(CoreState& state, DataFile file);
// The file written now from memory when it is not on disk (never written yet, or set aside at
// load).
void save_data_file_unless_on_disk(CoreState& state, DataFile file);
// Every dirty file, and every file once one is found missing, in the fixed order, each on disk
// before it returns; the quit and the exit job call it.
void save_all(CoreState& state);

}  // namespace zorvane::core
