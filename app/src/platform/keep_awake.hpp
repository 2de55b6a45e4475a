#pragma once
// Keeping the display awake while a book plays: the session's screen saver service is asked to
// inhibit idle blanking, and told when that ends.

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::mac {

// The cookie of the inhibition, or nothing when the service is missing or refused.
std::optional<uint32_t> inhibit_display_sleep(const std::string& reason);
void release_display_sleep(uint32_t cookie);

}  // namespace zorvane::mac
