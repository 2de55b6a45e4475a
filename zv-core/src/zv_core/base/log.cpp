#include "zv_core/base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zv_core::log {

void line(std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + 1);
  // A line break inside the text (a file name may hold one) would split the event in two.
  for (const char c : text) {
    if (c == '\n') {
      buffer.append("\\n");
    } else if (c == '\r') {
      buffer.append("\\r");
    } else {
      buffer.push_back(c);
    }
  }
  buffer.push_back('\n');
  const char* data = buffer.data();
  size_t left = buffer.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace zv_core::log
