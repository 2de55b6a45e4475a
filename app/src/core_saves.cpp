/*
 * Finds the store that belongs to a data file and clears its save deadline, so the same deadline
 * does not come due again.
 */
#include "core_saves.hpp"

#include "core_loop.hpp"
#include "core_state.hpp"

namespace zorvane::core {

namespace {

zv_core::store::FileStore& store_of(CoreState& state, DataFile file) {
  switch (file) {
    case DataFile::settings:
      return state.stores.settings;
    case DataFile::library:
      return state.stores.library;
    case DataFile::progress:
      return state.stores.progress;
    case DataFile::books:
      return state.stores.books;
  }
  // Reached only by a value that matches no case above.
  return state.stores.settings;
}

}  // namespace

void save_data_file(CoreState& state, DataFile file) {
  store_of(state, file).deadline.reset();
}

}  // namespace zorvane::core
