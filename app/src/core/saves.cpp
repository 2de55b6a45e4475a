#include "core/saves.hpp"

#include <algorithm>

#include "core/state.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::core {

namespace {

constexpr int kFileVersion = 1;

}  // namespace

zv_core::store::FileStore& data_store(CoreState& state, DataFile file) {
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
  return state.settings_store;
}

void save_settings(zv_core::store::FileStore& store, const zv_core::defaults::Settings& settings) {
  zv_core::store::save_store(store,
                             [&] { return zv_core::defaults::settings_json_value(settings); });
}

void save_data_file(CoreState& state, DataFile file) {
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
      zv_core::bookshelf::save_books(state.bookshelf.store, state.bookshelf.books, kFileVersion);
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

bool saves_failing(const CoreState& state) {
  return std::any_of(kDataFiles.begin(), kDataFiles.end(),
                     [&](DataFile file) { return data_store(state, file).failed; });
}

// An earlier write still on its way is seen through first, so one that failed is made again now.
void save_data_file_now(CoreState& state, DataFile file) {
  zv_core::store::FileStore& store = data_store(state, file);
  zv_core::store::finish_writes(store);
  save_data_file(state, file);
  zv_core::store::finish_writes(store);
}

void save_all(CoreState& state) {
  for (const DataFile file : kDataFiles)
    save_data_file_now(state, file);
}

}  // namespace zorvane::core
