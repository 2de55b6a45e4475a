#include "zv_core/base/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::store {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
  return std::system_category().message(error);
}

Error system_failure(int error) {
  const bool not_writable = error == EACCES || error == EPERM || error == EROFS;
  return Error{not_writable ? std::string(kNotWritable) : std::string(), errno_text(error)};
}

// Large blocks come fresh from the system (the program keeps them out of the heap), and on first
// write each 4 KiB page of one would stop the thread for a fault of its own: a 5 MB save buffer
// took more time in faults than in serialising. The block's pages are mapped in one call instead;
// where the kernel cannot, the faults come as before.
void map_pages_ahead(char* block, size_t size) {
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<uintptr_t>(block);
  const uintptr_t start = (first + page - 1) & ~(page - 1);
  const uintptr_t end = (first + size) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int value) : fd(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Closing reports late write errors of some file systems, so it is checked on the write path.
  int close_checked() {
    const int result = ::close(fd);
    fd = -1;
    return result;
  }
};

// `opened` tells the caller the file is this write's own to remove when the write fails.
Result<void> write_and_flush(const fs::path& path,
                             const std::function<Result<void>(const PutBytes& put)>& write,
                             bool& opened) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd < 0) return system_failure(errno);
  opened = true;
  const int fd = file.fd;
  if (Result<void> written = write([fd](std::string_view bytes) { return write_all(fd, bytes); });
      !written)
    return written;
  if (::fsync(file.fd) != 0) return system_failure(errno);
  if (file.close_checked() != 0) return system_failure(errno);
  return success();
}

// After a rename the new directory entry is durable only once the folder itself is flushed.
void flush_folder(const fs::path& folder) {
  FileDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

size_t file_size_or_zero(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<size_t>(status.st_size);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix, int64_t ms) {
  std::string name = path.native();
  name.append(suffix);
  name.append(std::to_string(ms));
  return fs::path(name);
}

// What a file set aside has after its name, then the time it was set aside in epoch milliseconds.
constexpr std::array<std::string_view, 2> kSetAsideSuffixes{".unreadable-", ".corrupt-"};

// The file's name and the time in its set-aside name, when it is one.
std::optional<std::pair<std::string, int64_t>> set_aside_name_parts(std::string_view kept_as) {
  for (const std::string_view suffix : kSetAsideSuffixes) {
    const size_t at = kept_as.rfind(suffix);
    if (at == std::string_view::npos || at == 0) continue;
    const std::string_view digits = kept_as.substr(at + suffix.size());
    int64_t ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) continue;
    return std::pair{std::string(kept_as.substr(0, at)), ms};
  }
  return std::nullopt;
}

// The files set aside and not yet taken to be told to the user. Loads run on more than one thread.
std::mutex set_aside_mutex;
std::vector<SetAsideFile> set_aside_untold;

void remember_set_aside(const fs::path& path, const fs::path& backup, bool newer = false) {
  const std::lock_guard lock(set_aside_mutex);
  set_aside_untold.push_back({file_name_text(path), file_name_text(backup), newer});
}

// A data file that exists but cannot be read is moved aside, so the next save cannot replace
// data that may still be recoverable.
void set_aside_unreadable(const fs::path& path) {
  const fs::path backup = with_suffix(path, kSetAsideSuffixes[0], js::now_ms());
  if (::rename(path.c_str(), backup.c_str()) == 0) {
    log::line("[store] " + file_name_text(path) + " 已另存为 " + file_name_text(backup) +
              "，下次保存不会覆盖它");
    remember_set_aside(path, backup);
  }
}

// A save written in pieces hands the file this much text at a time: little beside a small
// library's own size, and few enough writes for a library of a million cards.
constexpr size_t kPieceBytes = 16 * 1024;

// The store's record of a write seen through: on disk, or failed and to be written again.
Result<void> note_write(FileStore& store, Result<void> written) {
  if (written) {
    store.failure.reset();
    store.wrote = true;
    store.on_disk = true;
  } else {
    store.failure = written.error();
    store.dirty = true;
  }
  return written;
}

}  // namespace

// One read of the size the file has now, in the common case. The size is only a first guess (the
// file may change under us), so reading goes on to the end, in a larger block if need be.
ReadResult read_whole_file(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return {std::nullopt, errno};
  struct stat status {};
  size_t room = 1;
  if (::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode)) {
    room += static_cast<size_t>(status.st_size);
  }
  FileBytes bytes{std::unique_ptr<char[]>(new char[room]), 0};
  map_pages_ahead(bytes.data.get(), room);
  for (;;) {
    if (bytes.size == room) {
      room *= 2;
      auto larger = std::unique_ptr<char[]>(new char[room]);
      std::memcpy(larger.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(larger);
    }
    const ssize_t n = ::read(file.fd, bytes.data.get() + bytes.size, room - bytes.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, errno};
    }
    if (n == 0) break;
    bytes.size += static_cast<size_t>(n);
  }
  return {std::move(bytes), 0};
}

std::string_view FileBytes::valid_text(std::string& repaired) const {
  const std::string_view bytes = view();
  if (text::is_valid_utf8(bytes)) return bytes;
  repaired = text::sanitize_utf8(bytes);
  return repaired;
}

ssize_t read_all_at(int fd, char* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

Result<void> write_all(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    written += static_cast<size_t>(n);
  }
  return success();
}

FileStore make_store(std::filesystem::path path, bool pretty) {
  FileStore store;
  store.path = std::move(path);
  store.pretty = pretty;
  return store;
}

void mark_dirty(FileStore& store, Millis delay, Instant now) {
  store.dirty = true;
  if (!store.deadline) store.deadline = now + delay;
}

bool is_due(const FileStore& store, Instant now) {
  return store.deadline && *store.deadline <= now;
}

Result<void> save_store(FileStore& store, const std::function<Json()>& build) {
  return save_store_from(store, [&](json::Writer& writer) { writer.value(build()); });
}

Result<void> save_store_from(FileStore& store, const std::function<void(json::Writer&)>& write) {
  store.deadline.reset();
  if (!store.dirty) return success();
  store.dirty = false;
  // The last write's size, or the file's before the first, is the best guess of this one's, so
  // the buffer of a large file is not regrown and copied step by step.
  if (store.written_size == 0) store.written_size = file_size_or_zero(store.path);
  std::string bytes;
  bytes.reserve(std::max<size_t>(128, store.written_size + store.written_size / 16));
  map_pages_ahead(bytes.data(), bytes.capacity());
  json::Writer writer(bytes, store.pretty ? json::Form::pretty : json::Form::compact);
  write(writer);
  store.written_size = bytes.size();
  store.queued = process_writer().queue(store.path, std::move(bytes));
  if (store.write_behind) return success();
  return finish_writes(store);
}

Result<void> save_store_in_pieces(
    FileStore& store, const std::function<void(json::Writer&, const PieceDone&)>& write) {
  store.deadline.reset();
  if (!store.dirty) return success();
  // An earlier failure is answered by this save, which writes the data again whole.
  (void)finish_writes(store);
  store.dirty = false;
  size_t written = 0;
  Result<void> saved = save_file_from(store.path, [&](const PutBytes& put) -> Result<void> {
    std::string piece;
    piece.reserve(kPieceBytes + kPieceBytes / 4);
    json::Writer writer(piece, store.pretty ? json::Form::pretty : json::Form::compact);
    Result<void> outcome = success();
    const auto put_piece = [&] {
      if (!outcome) return;
      outcome = put(piece);
      written += piece.size();
      piece.clear();
    };
    write(writer, [&] {
      if (piece.size() >= kPieceBytes) put_piece();
    });
    put_piece();
    return outcome;
  });
  if (saved) {
    store.written_size = written;
  } else {
    log_failed_save(store.path, saved.error());
  }
  return note_write(store, std::move(saved));
}

Result<void> finish_writes(FileStore& store) {
  if (!store.queued) return success();
  Result<void> written = store.queued->get();
  store.queued.reset();
  return note_write(store, std::move(written));
}

void take_finished_write(FileStore& store) {
  if (store.queued &&
      store.queued->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    finish_writes(store);
  }
}

Result<void> save_file(const std::filesystem::path& path, std::string_view bytes) {
  return save_file_from(path, [bytes](const PutBytes& put) { return put(bytes); });
}

Result<void> save_file_from(const std::filesystem::path& path,
                            const std::function<Result<void>(const PutBytes& put)>& write) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return system_failure(error.value());
  }
  const fs::path temporary = temporary_path(path);
  bool opened = false;
  Result<void> written = write_and_flush(temporary, write, opened);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = system_failure(errno);
  if (written) {
    flush_folder(folder);
  } else if (opened) {
    // On a full disk the part written would hold the room every other save needs.
    ::unlink(temporary.c_str());
  }
  return written;
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  return fs::path(path.native() + ".tmp");
}

void remove_leftover_temporary(const std::filesystem::path& path) {
  const fs::path temporary = temporary_path(path);
  struct stat status {};
  if (::lstat(temporary.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (::unlink(temporary.c_str()) == 0) {
    log::line("[store] 删除了上次没写完的 " + file_name_text(temporary));
  } else {
    log::line("[store] 删除 " + file_name_text(temporary) + " 失败：" + errno_text(errno));
  }
}

std::optional<Json> load_json(const std::filesystem::path& path) {
  std::optional<Json> value;
  if (!read_json_file(path, [&](json::JsonReader& reader) { value = reader.value(); })) return {};
  return value;
}

bool read_json_file(const std::filesystem::path& path,
                    const std::function<void(json::JsonReader&)>& read) {
  ReadResult file = read_whole_file(path);
  if (!file.bytes) {
    if (file.error == ENOENT) return false;
    log::line("[store] 读不了 " + file_name_text(path) + "：" + errno_text(file.error));
    set_aside_unreadable(path);
    return false;
  }
  std::string repaired;
  json::JsonReader reader(file.bytes->valid_text(repaired));
  read(reader);
  if (reader.finish()) return true;
  set_aside_corrupt(path, reader.error());
  return false;
}

void release_freed_memory() {
  ::malloc_trim(0);
}

void set_aside_corrupt(const std::filesystem::path& path, const std::string& reason) {
  const fs::path backup = with_suffix(path, kSetAsideSuffixes[1], js::now_ms());
  if (::rename(path.c_str(), backup.c_str()) == 0) {
    log::line("[store] " + file_name_text(path) + " 无法解析，已另存为 " + file_name_text(backup) +
              "：" + reason);
    remember_set_aside(path, backup);
  } else {
    log::line("[store] " + file_name_text(path) + " 无法解析，也无法备份：" + errno_text(errno));
  }
}

std::filesystem::path version_copy_path(const std::filesystem::path& path, double version) {
  std::string name = path.native();
  if (name.ends_with(".json")) name.resize(name.size() - 5);
  name += ".v" + js::number_text(version) + ".json";
  return fs::path(name);
}

void keep_newer_version(const std::filesystem::path& path, double version, double known) {
  if (!(version > known)) return;
  const fs::path copy = version_copy_path(path, version);
  if (file_exists(copy)) return;
  std::error_code error;
  fs::copy_file(path, copy, fs::copy_options::none, error);
  if (error) {
    log::line("[store] " + file_name_text(path) + " 是新版本写的，备份失败：" + error.message());
    return;
  }
  log::line("[store] " + file_name_text(path) + " 是新版本写的，原样另存为 " +
            file_name_text(copy));
  remember_set_aside(path, copy, true);
}

std::vector<SetAsideFile> take_set_aside_files() {
  const std::lock_guard lock(set_aside_mutex);
  return std::exchange(set_aside_untold, {});
}

std::vector<SetAsideFile> set_aside_files_in(const std::filesystem::path& folder,
                                             int64_t since_ms) {
  std::vector<std::pair<int64_t, SetAsideFile>> found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string kept_as = text::sanitize_utf8(entry->d_name);
    const auto parts = set_aside_name_parts(kept_as);
    if (parts && parts->second >= since_ms)
      found.push_back({parts->second, {parts->first, kept_as}});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.kept_as) < std::tie(b.first, b.second.kept_as);
  });
  std::vector<SetAsideFile> files;
  for (auto& [ms, file] : found)
    files.push_back(std::move(file));
  return files;
}

bool file_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::string file_name_text(const std::filesystem::path& path) {
  const std::string& whole = path.native();
  std::string_view view = whole;
  while (view.size() > 1 && view.back() == '/')
    view.remove_suffix(1);
  const size_t slash = view.rfind('/');
  std::string_view last = slash == std::string_view::npos ? view : view.substr(slash + 1);
  if (last == "." || last == "..") return {};
  return text::sanitize_utf8(last);
}

Result<void> list_files(const std::filesystem::path& base, const std::string& relative,
                        std::vector<std::string>& out) {
  const fs::path folder = relative.empty() ? base : base / relative;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return system_failure(errno);
  Result<void> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = system_failure(errno);
      break;
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    const std::string name = text::sanitize_utf8(raw_name);
    const std::string entry_text = relative.empty() ? name : relative + "/" + name;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      if (::lstat((folder / std::string(raw_name)).c_str(), &status) != 0) {
        result = system_failure(errno);
        break;
      }
      is_folder = S_ISDIR(status.st_mode);
    }
    if (is_folder) {
      if (Result<void> listed = list_files(base, entry_text, out); !listed) {
        result = std::move(listed);
        break;
      }
    } else {
      out.push_back(entry_text);
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace zv_core::store
