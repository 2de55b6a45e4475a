#include "platform/render_node.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace zorvane::mac {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri, error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    // A node the user may not open serves the pages no better than none.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace zorvane::mac
