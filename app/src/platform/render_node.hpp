#pragma once
// Whether the machine has a GPU our web pages could composite on: a DRM render node we may open.
// Without one, WebKit composites through GL emulated on the processor (Mesa's llvmpipe), which
// made one flying card cost a whole core and the pages' process some 75 MiB more than painting
// the same pages without compositing.

#include <filesystem>

namespace zorvane::mac {

// `dri` is the folder of the DRM devices; tests hand another.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace zorvane::mac
