#pragma once
// The copy of the decks and cards in the user's iCloud Drive folder: one compact file, written a
// few seconds after the library changes and only when its bytes would differ from the last ones
// written or found there. The core owns the timer; this module keeps the deadline and writes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "zv_core/base/json.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/library.hpp"

namespace zv_core::cloud_export {

inline constexpr store::Millis kCopyDelay{3000};

struct CloudExport {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> last_written;
  store::Millis delay = kCopyDelay;
  std::optional<store::Instant> deadline;
  // Set at start when the folder is known, cleared at quit; no deadline is set while clear.
  bool scheduling = false;
};

// HOME when set and non-empty, else the current user's entry of the user database.
std::optional<std::filesystem::path> home_folder();
// home/Library/Mobile Documents/com~apple~CloudDocs/Zorvane, only when com~apple~CloudDocs
// exists; nothing is created here.
std::optional<std::filesystem::path> copy_folder(const std::filesystem::path& home);

// Core set-up: nothing when ZV_USER_DATA is set and non-empty, or there is no home or no iCloud
// Drive folder. Otherwise takes an existing copy's bytes as last written, sets scheduling and
// writes the copy at once when it differs.
std::optional<CloudExport> open_cloud_export(const library::Library& library);

// The copy's document: decks with id, name, speech language and cards, in library order.
Json copy_json(const library::Library& library);
// Clears the deadline; writes library.json in the folder when the compact document differs
// from the last bytes. A failure is logged and leaves last written as it was.
void export_library(CloudExport& copy, const library::Library& library);

// After a library change: fixes the deadline 3 s from now unless one is pending (a pending one
// never moves). Answers the time left until the pending deadline, in whole milliseconds, 0 when
// it has passed, for arming the copy timer; nothing when no copy is pending.
std::optional<store::Millis> schedule_copy(CloudExport& copy, store::Instant now);
// The copy timer's test: a deadline is pending and has come.
bool copy_due(const CloudExport& copy, store::Instant now);
// Quit: no new deadline from now on; a pending copy is written at once.
void finish_at_quit(CloudExport& copy, const library::Library& library);

}  // namespace zv_core::cloud_export
