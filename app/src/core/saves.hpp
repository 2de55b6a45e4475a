#pragma once
// Writing the data files: each when its save deadline has passed, all dirty ones at quit.

#include <array>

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
// Some data file's last write failed: the tray and the manager say so until its next write
// succeeds.
bool saves_failing(const CoreState& state);
// The file, when dirty, on disk before it returns: what the user is told was saved then outlives
// a kill of the program.
void save_data_file_now(CoreState& state, DataFile file);
// Every dirty file, in the fixed order, each on disk before it returns; the quit and the exit
// job call it.
void save_all(CoreState& state);

}  // namespace zorvane::core
