#include "books/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/saves.hpp"
#include "core/state.hpp"
#include "ipc/replies.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/epub.hpp"
#include "zv_core/formats/zip.hpp"

namespace zorvane::books {

using ipc::send_reply;

namespace bookshelf = zv_core::bookshelf;
namespace formats = zv_core::formats;
using zv_core::Error;
using zv_core::Json;
using zv_core::Result;

namespace {

// The book as its reader thread read, measured and wrote it, or the outcome of a failed read.
using BookRead = std::variant<bookshelf::PreparedBook, bookshelf::ImportOutcome>;

Error last_error() {
  return zv_core::system_error({errno, std::generic_category()});
}

using ParsedRead = std::variant<zv_core::epub::ParsedBook, bookshelf::ImportOutcome>;

ParsedRead read_source(formats::PartSource& source) {
  auto parsed = zv_core::epub::read_epub(source);
  if (!parsed) return bookshelf::file_error(parsed.error());
  return std::move(parsed).value();
}

ParsedRead read_folder(const std::filesystem::path& path) {
  std::vector<std::string> names;
  if (!zv_core::store::list_files(path, "", names))
    return bookshelf::file_error(zv_core::system_error(std::make_error_code(std::errc::io_error)));
  formats::BookFolder folder(path, std::move(names));
  return read_source(folder);
}

ParsedRead read_file(const std::filesystem::path& path) {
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
    return S_ISREG(status.st_mode) ? bookshelf::too_large_error()
                                   : bookshelf::file_error(zv_core::system_error(
                                         std::make_error_code(std::errc::io_error)));
  }
  Result<formats::ZipArchive> opened = formats::open_zip(fd, static_cast<uint64_t>(status.st_size));
  if (!opened) return bookshelf::file_error(opened.error());
  return read_source(*opened);
}

ParsedRead read_chosen(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return bookshelf::file_error(last_error());
  return S_ISDIR(status.st_mode) ? read_folder(path) : read_file(path);
}

ParsedRead read_upload(std::string upload) {
  if (upload.size() > bookshelf::kImportFileCap) return bookshelf::too_large_error();
  Result<formats::ZipArchive> opened = formats::open_zip(upload);
  if (!opened) return bookshelf::file_error(opened.error());
  return read_source(*opened);
}

BookRead prepare_read_book(ParsedRead parsed, const std::string& name,
                           const std::filesystem::path& folder) {
  if (auto* failed = std::get_if<bookshelf::ImportOutcome>(&parsed)) return std::move(*failed);
  bookshelf::PreparedBook book =
      bookshelf::prepare_book(std::get<zv_core::epub::ParsedBook>(std::move(parsed)), name);
  bookshelf::write_prepared_book(folder, book);
  return book;
}

bookshelf::ImportOutcome add_read_book(core::CoreState& state, BookRead book) {
  bookshelf::ImportOutcome outcome =
      std::holds_alternative<bookshelf::ImportOutcome>(book)
          ? std::get<bookshelf::ImportOutcome>(std::move(book))
          : bookshelf::shelve_book(state.bookshelf,
                                   std::get<bookshelf::PreparedBook>(std::move(book)));
  if (std::exchange(state.bookshelf.changed, false)) {
    // The answer shows the user the book on the shelf: its record is on disk by then.
    core::save_data_file_now(state, core::DataFile::books);
    state.conductor.refresh_after_change(state);
  }
  return outcome;
}

// A large book takes seconds to unpack, parse, measure and write, so all that runs off the core,
// which only puts the result on the shelf.
template <class Read>
void read_off_core(core::CoreState& state, const std::string& name, Read read,
                   std::function<void(core::CoreState&, BookRead)> done) {
  if (!core::may_write_folder(state)) {
    return done(state, bookshelf::ImportOutcome(zv_core::Error{
                           "save", "这本书存不下来：另一个 Zorvane 在用这个数据文件夹"}));
  }
  // A mark beside a chapters file proves an unfinished import only against a shelf file on disk,
  // so the first import puts the shelf there before its book.
  core::save_data_file_unless_on_disk(state, core::DataFile::books);
  core::run_off_core(
      state, "book-read",
      [read, name, folder = state.bookshelf.folder] {
        return prepare_read_book(read(), name, folder);
      },
      [done](core::CoreState& core, BookRead book) {
        // The quit has saved the shelf for the last time: the book is let go and the dropped
        // reply says the program is quitting.
        if (!core.quitting) return done(core, std::move(book));
        if (auto* prepared = std::get_if<bookshelf::PreparedBook>(&book))
          bookshelf::discard_prepared_book(core.bookshelf.folder, *prepared);
      });
}

}  // namespace

Json chosen_import_json(const ChosenImport& result) {
  if (!result) return Json{{"ok", false}, {"reason", "canceled"}};
  return bookshelf::import_result_json(*result);
}

void import_book_job(core::CoreState& state, std::string name, std::optional<std::string> upload,
                     std::optional<ReplySlot> reply) {
  if (!upload || upload->empty()) {
    send_reply(reply, bookshelf::unreadable_result());
    return;
  }
  auto bytes = std::make_shared<std::string>(std::move(*upload));
  auto slot = std::make_shared<std::optional<ReplySlot>>(std::move(reply));
  read_off_core(
      state, name, [bytes] { return read_upload(std::move(*bytes)); },
      [slot](core::CoreState& core, BookRead book) {
        send_reply(*slot, bookshelf::import_result_json(add_read_book(core, std::move(book))));
      });
}

void import_chosen_book(core::CoreState& state, std::optional<std::filesystem::path> path,
                        const ImportCompletion& completion) {
  if (!path) {
    completion(state, std::nullopt);
    return;
  }
  read_off_core(
      state, zv_core::store::file_name_text(*path), [path = *path] { return read_chosen(path); },
      [completion](core::CoreState& core, BookRead book) {
        completion(core, add_read_book(core, std::move(book)));
      });
}

bool delete_shelved_book(core::CoreState& state, const std::string& id) {
  if (!core::may_write_folder(state) || !bookshelf::delete_book(state.bookshelf, id)) return false;
  core::save_data_file_now(state, core::DataFile::books);
  // A books.json not written still names the book: its text stays, and the mark beside it lets a
  // later start remove it once the file no longer does.
  if (!state.bookshelf.store.dirty) bookshelf::remove_deleted_chapters(state.bookshelf, id);
  return true;
}

}  // namespace zorvane::books
