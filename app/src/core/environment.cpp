/*
 * Reads a few facts about the process and its system through an environment variable, a run-time
 * symbol lookup and /proc. A source that is missing or malformed gives an empty optional or the
 * none status in place of an error.
 */
#include "core/environment.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zv_core/base/text.hpp"

namespace zorvane::core {

touchbar::TouchBarStatus detect_touchbar_status(const std::optional<std::string>& override_value,
                                                bool helper_found) {
  using touchbar::TouchBarStatus;
  // An unset override compares unequal to the text, so it gives none too.
  if (override_value != "force") return TouchBarStatus::none;
  return helper_found ? TouchBarStatus::ok : TouchBarStatus::missing;
}

std::optional<std::string> touchbar_override_from_environment() {
  const char* value = std::getenv("ZV_TOUCHBAR");
  if (value == nullptr || !zv_core::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

OwnProcessIds own_process_ids() {
  OwnProcessIds ids;
  ids.own = ::getpid();
  using Responsible = pid_t (*)(pid_t);
  // Looked up at run time, so the program still starts where the symbol is absent; responsible
  // then stays empty.
  void* symbol = ::dlsym(RTLD_DEFAULT, "responsibility_get_pid_responsible_for_pid");
  if (symbol != nullptr) {
    const pid_t found = reinterpret_cast<Responsible>(symbol)(ids.own);
    // A result below 1 names no single process, so the program's own id stands in.
    ids.responsible = found < 1 ? ids.own : found;
  }
  return ids;
}

std::optional<pid_t> parse_stat_parent(std::string_view stat_text) {
  // In "42 (a) b) S 7" the last bracket is at index 8, so the parent id starts at index 12.
  const size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: a blank, the one-letter state, a blank, the parent id.
  const size_t start = close + 4;
  // The length test comes first and keeps both index reads in range.
  if (start >= stat_text.size() || stat_text[close + 1] != ' ' || stat_text[close + 3] != ' ') {
    return std::nullopt;
  }
  pid_t parent = 0;
  const char* first = stat_text.data() + start;
  const char* last = stat_text.data() + stat_text.size();
  const auto [end, error] = std::from_chars(first, last, parent);
  // The number must end at a blank or at the end of the text, so 7x is refused.
  if (error != std::errc() || end == first || (end != last && *end != ' ')) return std::nullopt;
  return parent;
}

std::optional<pid_t> parent_pid(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parse_stat_parent(text.str());
}

}  // namespace zorvane::core
