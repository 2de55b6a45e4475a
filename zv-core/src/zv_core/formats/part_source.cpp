#include "zv_core/formats/part_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zv_core/base/text.hpp"
#include "zv_core/formats/encoding.hpp"

namespace zv_core::formats {

Error part_too_big() {
  return Error{"too-big", "这本书里有一页大得不正常，读不了。"};
}

void index_lower(std::unordered_map<std::string, std::string>& lower, const std::string& name) {
  lower[text::to_lower(name)] = name;
}

BookFolder::BookFolder(std::filesystem::path folder, std::vector<std::string> file_names)
    : path(std::move(folder)), names(std::move(file_names)) {
  for (const std::string& name : names)
    index_lower(lower, name);
}

Result<std::optional<std::string>> BookFolder::read_part(std::string_view name) {
  return read_folder_part(*this, name);
}

namespace {

// The whole of an open regular file of at most kPartCap bytes.
Result<std::optional<std::string>> read_open_part(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_system_error();
  if (!S_ISREG(status.st_mode))
    return system_error(std::make_error_code(std::errc::permission_denied));
  if (static_cast<uint64_t>(status.st_size) > kPartCap) return part_too_big();
  // The file may grow while it is read: one byte beyond the cap tells.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_system_error();
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > kPartCap) return part_too_big();
  }
  return {std::move(bytes)};
}

}  // namespace

Result<std::optional<std::string>> read_folder_part(const BookFolder& folder,
                                                    std::string_view name) {
  std::string found(name);
  if (std::find(folder.names.begin(), folder.names.end(), found) == folder.names.end()) {
    const auto folded = folder.lower.find(text::to_lower(name));
    if (folded == folder.lower.end()) return {std::nullopt};
    found = folded->second;
  }
  // A link may point anywhere: only a regular file whose real place lies inside the book's own
  // folder is read, so no other file of the user ends up in the book.
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(folder.path, error);
  if (error) return system_error(error);
  const std::filesystem::path target = std::filesystem::canonical(folder.path / found, error);
  if (error) return system_error(error);
  const auto [root_end, target_at] =
      std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (root_end != root.end() || target_at == target.end())
    return system_error(std::make_error_code(std::errc::permission_denied));
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return last_system_error();
  Result<std::optional<std::string>> result = read_open_part(fd);
  ::close(fd);
  return result;
}

Result<std::optional<std::string>> read_part_text(PartSource& source, std::string_view name) {
  Result<std::optional<std::string>> bytes = source.read_part(name);
  if (bytes && *bytes) *bytes = decode_xml_bytes(std::move(**bytes));
  return bytes;
}
}  // namespace zv_core::formats
