#pragma once
// Paths inside a package: a reference (relative, "%"-escaped, with a fragment) resolved against
// the folder of the part it appears in, folders of parts, and paths joined and normalised.

#include <string>
#include <string_view>

namespace zv_core::formats {

struct PathRef {
  std::string path;
  std::string fragment;
};
PathRef resolve_path(std::string_view reference, std::string_view base_folder);
std::string part_folder(std::string_view path);
std::string join_path(std::string_view base, std::string_view path);
std::string normalize_path(std::string_view path);

}  // namespace zv_core::formats
