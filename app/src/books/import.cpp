#include "books/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/store.hpp"
#include "books/bookshelf.hpp"
#include "books/epub.hpp"
#include "books/zipxml.hpp"
#include "core/settings_changes.hpp"
#include "core/state.hpp"
#include "ipc/replies.hpp"

namespace zorvane::ipc {

namespace bookshelf = zv_core::bookshelf;
namespace zipxml = zv_core::zipxml;
using zv_core::Json;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bookshelf::ImportOutcome read_and_add(core::CoreState& state, zipxml::PartSource& source,
                                      const std::string& name) {
  auto parsed = zv_core::epub::read_epub(source);
  if (parsed.error) return bookshelf::file_error(*parsed.error);
  if (!parsed.value) return bookshelf::file_error(last_error());
  return bookshelf::add_book(state.bookshelf, std::move(*parsed.value), name);
}

bookshelf::ImportOutcome import_folder(core::CoreState& state, const std::filesystem::path& path,
                                       const std::string& name) {
  std::vector<std::string> names;
  if (zv_core::store::list_files(path, "", names))
    return bookshelf::file_error(std::make_error_code(std::errc::io_error));
  zipxml::BookFolder folder(path, std::move(names));
  return read_and_add(state, folder, name);
}

bookshelf::ImportOutcome import_file(core::CoreState& state, const std::filesystem::path& path,
                                     const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bookshelf::file_error(last_error());
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const auto error = last_error();
    ::close(fd);
    return bookshelf::file_error(error);
  }
  // Only a regular file has a size to trust; a pipe or a device could feed bytes forever.
  if (!S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) > bookshelf::kImportFileCap) {
    ::close(fd);
    return S_ISREG(status.st_mode)
               ? bookshelf::too_large_outcome()
               : bookshelf::file_error(std::make_error_code(std::errc::io_error));
  }
  auto opened = zipxml::open_zip(fd, static_cast<uint64_t>(status.st_size));
  if (auto* error = std::get_if<zipxml::ReadError>(&opened)) return bookshelf::file_error(*error);
  return read_and_add(state, std::get<zipxml::ZipArchive>(opened), name);
}

Json finish_import(core::CoreState& state, const bookshelf::ImportOutcome& outcome) {
  Json result = bookshelf::import_result_json(outcome);
  if (std::exchange(state.bookshelf.changed, false)) core::refresh_after_change(state);
  return result;
}

}  // namespace

void import_book_job(core::CoreState& state, std::string name, std::optional<std::string> upload,
                     std::optional<ReplySlot> reply) {
  if (!upload || upload->empty()) {
    send_reply(reply, bookshelf::unreadable_result());
    return;
  }
  bookshelf::ImportOutcome outcome;
  if (upload->size() > bookshelf::kImportFileCap) {
    outcome = bookshelf::too_large_outcome();
  } else {
    auto opened = zipxml::open_zip(*upload);
    if (auto* error = std::get_if<zipxml::ReadError>(&opened)) {
      outcome = bookshelf::file_error(*error);
    } else {
      outcome = read_and_add(state, std::get<zipxml::ZipArchive>(opened), name);
    }
  }
  upload.reset();
  send_reply(reply, finish_import(state, outcome));
}

void import_chosen_book(core::CoreState& state, std::optional<std::filesystem::path> path,
                        const ImportCompletion& completion) {
  if (!path) {
    completion(state, Json{{"ok", false}, {"reason", "canceled"}});
    return;
  }
  const std::string name = zv_core::store::file_name_text(*path);
  struct stat status {};
  bookshelf::ImportOutcome outcome;
  if (::stat(path->c_str(), &status) != 0) {
    outcome = bookshelf::file_error(last_error());
  } else if (S_ISDIR(status.st_mode)) {
    outcome = import_folder(state, *path, name);
  } else {
    outcome = import_file(state, *path, name);
  }
  completion(state, finish_import(state, outcome));
}

}  // namespace zorvane::ipc
