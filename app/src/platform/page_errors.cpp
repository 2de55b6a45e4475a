#include "platform/page_errors.hpp"

#include "zv_core/base/text.hpp"

namespace zorvane::shell {

std::optional<std::string> PageErrorLog::admit(const std::string& label, std::string_view page,
                                               std::string_view text, Clock::time_point now) {
  auto [found, fresh] = spans_.try_emplace(label, Span{now, 0, 0});
  Span& span = found->second;
  if (!fresh && now - span.start >= kSpan) {
    span.start = now;
    span.written = 0;
  }
  if (span.written >= kLinesPerSpan) {
    ++span.left_out;
    return std::nullopt;
  }
  ++span.written;
  std::string line = "[page] " + label + " " + std::string(page) + ": " +
                     zv_core::text::sanitize_utf8(text.substr(0, kTextCap));
  if (span.left_out > 0) {
    line += " (" + std::to_string(span.left_out) + " more left out before)";
    span.left_out = 0;
  }
  return line;
}

}  // namespace zorvane::shell
