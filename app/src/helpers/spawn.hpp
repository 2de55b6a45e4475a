#pragma once
// Starting a helper program on three pipes, and the two threads that read its output (each
// line a job on the core channel, then exactly one exit job) and log its error output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/runner.hpp"
#include "ipc/channel.hpp"
#include "zv_core/base/result.hpp"

namespace zorvane::audio_watch {

std::optional<std::filesystem::path> find_helper(std::string_view name);

// Starts the helper found in `folder` (the executable's folder for `spawn_helper`) with no
// arguments; its reader threads are named after it with "-out" and "-err". A failure's reason
// is "not-found" (no such helper there) or "system" (with the system's text as its message).
zv_core::Result<helper::HelperProcess> spawn_helper_in(
    const std::optional<std::filesystem::path>& folder, std::string_view name, uint64_t generation,
    const ipc::Tx& tx, helper::LineCallback on_line, helper::ExitCallback on_exit);
zv_core::Result<helper::HelperProcess> spawn_helper(std::string_view name, uint64_t generation,
                                                    const ipc::Tx& tx, helper::LineCallback on_line,
                                                    helper::ExitCallback on_exit);

// The bodies of the two reader threads.
void read_helper_output(int fd, ipc::Tx tx, helper::LineCallback on_line,
                        helper::ExitCallback on_exit, uint64_t generation,
                        helper::SharedChild child);
void read_helper_errors(int fd, std::string name);

}  // namespace zorvane::audio_watch
