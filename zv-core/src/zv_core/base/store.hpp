#pragma once
// The data files: lazy whole-file saves through a temporary sibling, tolerant loads that set a
// bad file aside instead of overwriting it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/result.hpp"

namespace zv_core::json {
class JsonReader;
}  // namespace zv_core::json

namespace zv_core::store {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Millis = std::chrono::milliseconds;
// A failure of the calls here has the system's text of the failing step as its message, and as
// its reason kNotWritable where the file or its folder may not be written (its permissions, a
// read-only file system), else an empty one.
inline constexpr std::string_view kNotWritable = "not-writable";

// What a write handed to the writer thread comes to, once its bytes are on disk or have failed.
using WriteOutcome = std::shared_future<Result<void>>;

struct FileStore {
  std::filesystem::path path;
  std::optional<Instant> deadline;
  bool pretty = false;
  bool dirty = false;
  // Bytes of the last serialised form, the room the next save's buffer starts with.
  size_t written_size = 0;
  // Saves hand their bytes to the writer thread and return at once; finish_writes waits for them.
  // Otherwise a save returns once its file is on disk.
  bool write_behind = false;
  // The last write handed over and not yet seen through.
  std::optional<WriteOutcome> queued;
  // The error of the last write seen through, when it failed: the file on disk is older than the
  // data.
  std::optional<Error> failure;
  // A write has been seen through to disk since the owner last cleared this.
  bool wrote = false;
  // The file is known to be on disk: it was there after the load, or a write of it has been seen
  // through since. Its owner sets it after the load.
  bool on_disk = false;
};

FileStore make_store(std::filesystem::path path, bool pretty);

// Sets dirty; a pending deadline is never moved, so a stream of changes is written at most one
// delay after the first of them.
void mark_dirty(FileStore& store, Millis delay, Instant now);
bool is_due(const FileStore& store, Instant now);

// The save procedure shared by every writer: serialises the data only when the store is dirty and
// hands the bytes to the writer thread. A failed write leaves the store dirty without a deadline;
// unless the store writes behind, the save waits for its write and answers the error.
Result<void> save_store(FileStore& store, const std::function<Json()>& build);
// The same procedure for data written straight from what the caller holds, with no JSON tree.
Result<void> save_store_from(FileStore& store, const std::function<void(json::Writer&)>& write);
// The same procedure for a save its caller waits for, with the text put on disk a piece at a time
// as it is made, so a large file is never held whole as text: `write` calls `piece_done` wherever
// the text so far may go out. Saves handed to the writer thread before it land first.
using PieceDone = std::function<void()>;
Result<void> save_store_in_pieces(
    FileStore& store, const std::function<void(json::Writer&, const PieceDone&)>& write);
// Waits until the store's saves so far are on disk and answers the error of the last one; a
// failure leaves the store dirty, to be written again by its next save.
Result<void> finish_writes(FileStore& store);
// The same for a write that has already ended, without waiting for one that has not.
void take_finished_write(FileStore& store);

// Writes all the bytes to the descriptor, again where a signal cut a write short.
Result<void> write_all(int fd, std::string_view bytes);
// Reads `size` bytes at `offset` into `out`, again where a signal cut a read short. Answers the
// bytes read, fewer than `size` only where the file ends first, or -1 with errno set.
ssize_t read_all_at(int fd, char* out, size_t size, uint64_t offset);

// A file's bytes in a block that is never filled with zeros first: the read is the only pass
// over them before the parse.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
  // The bytes as valid UTF-8: themselves, the usual case, so they are parsed where they were
  // read; only damaged ones are copied, repaired, into `repaired`.
  std::string_view valid_text(std::string& repaired) const;
};
struct ReadResult {
  std::optional<FileBytes> bytes;
  int error = 0;
};
ReadResult read_whole_file(const std::filesystem::path& path);

// Writes the bytes whole: temporary sibling, flushed, renamed over the path, folder flushed. A
// failed write removes the temporary it made, so the disk is left as it was found.
Result<void> save_file(const std::filesystem::path& path, std::string_view bytes);
// The same save with the bytes handed over in pieces: `write` calls `put` with each in order, so
// a large file is never held whole.
using PutBytes = std::function<Result<void>(std::string_view)>;
Result<void> save_file_from(const std::filesystem::path& path,
                            const std::function<Result<void>(const PutBytes& put)>& write);
// The sibling save_file writes first: the path and ".tmp".
std::filesystem::path temporary_path(const std::filesystem::path& path);
// A write cut short by a kill leaves its temporary sibling behind. Only at start, before any
// save of the path can be on its way: removes it when it is a regular file, and logs.
void remove_leftover_temporary(const std::filesystem::path& path);
std::optional<Json> load_json(const std::filesystem::path& path);
// The same read with the caller's own reader over the file's bytes: `read` consumes the root
// value into the caller's records. False, after the same logging and setting aside, whenever
// load_json would answer nothing.
bool read_json_file(const std::filesystem::path& path,
                    const std::function<void(json::JsonReader&)>& read);
// Hands the memory of a parse tree just let go back to the system. The allocator keeps freed
// memory of many small blocks for reuse, so a loaded 100,000-card library would otherwise hold
// the tree's size in the process for good.
void release_freed_memory();
// Renames a data file that parsed but cannot be used, as a corrupt one is, so the next save
// cannot replace it.
void set_aside_corrupt(const std::filesystem::path& path, const std::string& reason);
// A data file moved aside by a load or set_aside_corrupt, and the name it is kept under.
struct SetAsideFile {
  std::string name;
  std::string kept_as;
  // Kept as it was because a newer program wrote it; this one writes it over in its own form.
  bool newer = false;
};
// Where a copy of a data file of another version is kept: its name with ".v<version>" before
// ".json".
std::filesystem::path version_copy_path(const std::filesystem::path& path, double version);
// A data file written by a newer program (its version above the one this program knows) loses
// what this program cannot read at its next save: a copy of it as it is is kept first, unless
// one is there already, and the user is told of it once, as of a file set aside.
void keep_newer_version(const std::filesystem::path& path, double version, double known);
// The files this process has set aside since the last call, oldest first: the user is told of
// each once.
std::vector<SetAsideFile> take_set_aside_files();
// The files set aside in the folder, by this process or an earlier one, at or after the time in
// epoch milliseconds, oldest first (by name within one millisecond): their names carry the time
// they were set aside.
std::vector<SetAsideFile> set_aside_files_in(const std::filesystem::path& folder, int64_t since_ms);
bool file_exists(const std::filesystem::path& path);
std::string file_name_text(const std::filesystem::path& path);
Result<void> list_files(const std::filesystem::path& base, const std::string& relative,
                        std::vector<std::string>& out);

}  // namespace zv_core::store
