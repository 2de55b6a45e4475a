#pragma once
// Writing a data file whose save deadline has passed.

namespace zorvane::core {

struct CoreState;
enum class DataFile;

// The settings, library, progress and book modules supply what each file holds; until they are
// part of the core state nothing marks a store dirty, and a deadline found here is dropped
// with the store left dirty, as after a failed write.
void save_data_file(CoreState& state, DataFile file);

}  // namespace zorvane::core
