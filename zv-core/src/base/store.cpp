#include "base/store.hpp"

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
#include <system_error>

#include "base/js.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/store_writer.hpp"
#include "base/text.hpp"

namespace zv_core::store {
namespace {

namespace fs = std::filesystem;

constexpr double kTwo50 = 1125899906842624.0;
constexpr double kTwo53 = 9007199254740992.0;

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// Comparisons first, so a NaN or an infinity never reaches the conversion.
bool is_safe_integer(double value) {
  return value > -kTwo53 && value < kTwo53 &&
         static_cast<double>(static_cast<int64_t>(value)) == value;
}

// A real of at least 1 with up to three decimals (a time with a fraction of a millisecond),
// written without the general search for the shortest digits. Below 2^50 the scaled value lies
// within 0.2 of the integer whose digits read back as the value, so rounding finds that integer
// whenever there is one; at the fewest decimals that give one it is the only text of its length
// that reads back as the value, which is what the search finds. Nothing is written, and null
// answered, for any other value.
char* few_decimals_chars(char* out, double value) {
  static constexpr std::array<double, 4> kScales = {1, 10, 100, 1000};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1)) return nullptr;
  for (size_t decimals = 1; decimals < kScales.size(); ++decimals) {
    const double scaled = magnitude * kScales[decimals];
    if (!(scaled < kTwo50)) return nullptr;
    const auto digits = static_cast<int64_t>(scaled + 0.5);
    if (static_cast<double>(digits) / kScales[decimals] != magnitude) continue;
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, digits).ptr;
    const auto whole = static_cast<size_t>(end - text) - decimals;
    if (value < 0) *out++ = '-';
    out = std::copy(text, text + whole, out);
    *out++ = '.';
    return std::copy(text + whole, end, out);
  }
  return nullptr;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Whether any of the eight bytes of `word` is outside plain ASCII or one a JSON string must
// escape (a quote, a backslash or a control character): text is passed a word at a time, as
// most of it needs nothing. Each test sets a byte's high bit where that byte matches; a borrow
// can mark a byte above a real match, never one without.
bool word_needs_care(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return ((word & kHigh) | control | zero_byte(word ^ (kOnes * '"')) |
          zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// An ASCII byte a JSON string can't hold as it is: a quote, a backslash or a control character.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Plain ASCII with nothing to escape, the common key and number-like text.
bool is_plain_ascii(std::string_view text) {
  size_t pos = 0;
  for (uint64_t word = 0; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    if (word_needs_care(word)) return false;
  }
  return std::all_of(text.begin() + static_cast<ptrdiff_t>(pos), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && !needs_escape(byte);
  });
}

constexpr char kHex[] = "0123456789abcdef";

// The longest escape of one byte or one UTF-16 unit: \uXXXX.
constexpr size_t kEscapeChars = 6;

char* two_char_escape(char* out, char letter) {
  out[0] = '\\';
  out[1] = letter;
  return out + 2;
}

// The two hex digits of each byte, so an escape is two copies: most characters of a text in
// Chinese or Japanese become one.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = kHex[byte >> 4];
    pairs[2 * byte + 1] = kHex[byte & 0xF];
  }
  return pairs;
}();

char* unit_escape_chars(char* out, char32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  std::memcpy(out + 2, &kHexPairs[2 * ((unit >> 8) & 0xFF)], 2);
  std::memcpy(out + 4, &kHexPairs[2 * (unit & 0xFF)], 2);
  return out + kEscapeChars;
}

char* byte_escape_chars(char* out, unsigned char c) {
  switch (c) {
    case '"':
      return two_char_escape(out, '"');
    case '\\':
      return two_char_escape(out, '\\');
    case '\b':
      return two_char_escape(out, 'b');
    case '\f':
      return two_char_escape(out, 'f');
    case '\n':
      return two_char_escape(out, 'n');
    case '\r':
      return two_char_escape(out, 'r');
    case '\t':
      return two_char_escape(out, 't');
    default:
      return unit_escape_chars(out, c);
  }
}

void append_byte_escape(std::string& out, unsigned char c) {
  char escape[kEscapeChars];
  out.append(escape, byte_escape_chars(escape, c));
}

char* unicode_escape_chars(char* out, char32_t code_point) {
  if (code_point > 0x10FFFF) code_point = text::kReplacement;
  if (code_point < 0x10000) return unit_escape_chars(out, code_point);
  code_point -= 0x10000;
  out = unit_escape_chars(out, 0xD800 + (code_point >> 10));
  return unit_escape_chars(out, 0xDC00 + (code_point & 0x3FF));
}

// The ASCII string of `s`, or nothing at its first byte that is not UTF-8: one pass that
// validates as it escapes, since nearly every text is valid.
char* valid_ascii_string_chars(char* out, std::string_view s) {
  *out++ = '"';
  size_t pos = 0;
  while (pos < s.size()) {
    uint64_t word = 0;
    if (pos + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + pos, sizeof word);
      if (!word_needs_care(word)) {
        std::memcpy(out, &word, sizeof word);
        out += sizeof word;
        pos += sizeof word;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      size_t prefix = 0;
      if (text::valid_sequence_length(s, pos, prefix) == 0) return nullptr;
      out = unicode_escape_chars(out, text::next_code_point(s, pos));
      continue;
    }
    out = needs_escape(c) ? byte_escape_chars(out, c) : (*out = static_cast<char>(c), out + 1);
    ++pos;
  }
  *out++ = '"';
  return out;
}

// Plain text as it is, the common case; false, with nothing written, for any other.
bool append_plain(std::string& out, std::string_view raw) {
  if (!is_plain_ascii(raw)) return false;
  out.push_back('"');
  out.append(raw);
  out.push_back('"');
  return true;
}

void append_escaped(std::string& out, std::string_view raw) {
  if (append_plain(out, raw)) return;
  std::string sanitized;
  std::string_view s = raw;
  if (!text::is_valid_utf8(raw)) {
    sanitized = text::sanitize_utf8(raw);
    s = sanitized;
  }
  out.push_back('"');
  size_t run_start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.substr(run_start, i - run_start));
    run_start = i + 1;
    append_byte_escape(out, c);
  }
  out.append(s.substr(run_start));
  out.push_back('"');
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

MaybeError write_and_flush(const fs::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd < 0) return errno_text(errno);
  if (auto error = write_all(file.fd, bytes)) return error;
  if (::fsync(file.fd) != 0) return errno_text(errno);
  if (file.close_checked() != 0) return errno_text(errno);
  return std::nullopt;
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
  append_integer(name, ms);
  return fs::path(name);
}

// A data file that exists but cannot be read is moved aside, so the next save cannot replace
// data that may still be recoverable.
void set_aside_unreadable(const fs::path& path) {
  const fs::path backup = with_suffix(path, ".unreadable-", js::now_ms());
  if (::rename(path.c_str(), backup.c_str()) == 0) {
    log::line("[store] " + file_name_text(path) + " 已另存为 " + file_name_text(backup) +
              "，下次保存不会覆盖它");
  }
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

MaybeError write_all(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    written += static_cast<size_t>(n);
  }
  return std::nullopt;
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

MaybeError save_store(FileStore& store, const std::function<Json()>& build) {
  return save_store_from(store, [&](Writer& writer) { writer.value(build()); });
}

MaybeError save_store_from(FileStore& store, const std::function<void(Writer&)>& write) {
  store.deadline.reset();
  if (!store.dirty) return std::nullopt;
  store.dirty = false;
  // The last write's size, or the file's before the first, is the best guess of this one's, so
  // the buffer of a large file is not regrown and copied step by step.
  if (store.written_size == 0) store.written_size = file_size_or_zero(store.path);
  std::string bytes;
  bytes.reserve(std::max<size_t>(128, store.written_size + store.written_size / 16));
  map_pages_ahead(bytes.data(), bytes.capacity());
  Writer writer(bytes, store.pretty ? Form::pretty : Form::compact);
  write(writer);
  store.written_size = bytes.size();
  store.queued = process_writer().queue(store.path, std::move(bytes));
  if (store.write_behind) return std::nullopt;
  return finish_writes(store);
}

MaybeError finish_writes(FileStore& store) {
  if (!store.queued) return std::nullopt;
  MaybeError error = store.queued->get();
  store.queued.reset();
  store.failed = error.has_value();
  if (error) store.dirty = true;
  return error;
}

void take_finished_write(FileStore& store) {
  if (store.queued &&
      store.queued->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    finish_writes(store);
  }
}

MaybeError save_file(const std::filesystem::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error.message();
  }
  const fs::path temporary = temporary_path(path);
  if (auto error = write_and_flush(temporary, bytes)) return error;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return errno_text(errno);
  flush_folder(folder);
  return std::nullopt;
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
  if (!read_json_file(path, [&](JsonReader& reader) { value = reader.value(); })) return {};
  return value;
}

bool read_json_file(const std::filesystem::path& path,
                    const std::function<void(JsonReader&)>& read) {
  ReadResult file = read_whole_file(path);
  if (!file.bytes) {
    if (file.error == ENOENT) return false;
    log::line("[store] 读不了 " + file_name_text(path) + "：" + errno_text(file.error));
    set_aside_unreadable(path);
    return false;
  }
  std::string repaired;
  JsonReader reader(file.bytes->valid_text(repaired));
  read(reader);
  if (reader.finish()) return true;
  set_aside_corrupt(path, reader.error());
  return false;
}

void release_freed_memory() {
  ::malloc_trim(0);
}

void set_aside_corrupt(const std::filesystem::path& path, const std::string& reason) {
  const fs::path backup = with_suffix(path, ".corrupt-", js::now_ms());
  if (::rename(path.c_str(), backup.c_str()) == 0) {
    log::line("[store] " + file_name_text(path) + " 无法解析，已另存为 " + file_name_text(backup) +
              "：" + reason);
  } else {
    log::line("[store] " + file_name_text(path) + " 无法解析，也无法备份：" + errno_text(errno));
  }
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

MaybeError list_files(const std::filesystem::path& base, const std::string& relative,
                      std::vector<std::string>& out) {
  const fs::path folder = relative.empty() ? base : base / relative;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno_text(errno);
  MaybeError result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = errno_text(errno);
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
        result = errno_text(errno);
        break;
      }
      is_folder = S_ISDIR(status.st_mode);
    }
    if (is_folder) {
      if (auto error = list_files(base, entry_text, out)) {
        result = error;
        break;
      }
    } else {
      out.push_back(entry_text);
    }
  }
  ::closedir(dir);
  return result;
}

std::string serialize(const Json& value, Form form) {
  std::string out;
  out.reserve(128);
  Writer(out, form).value(value);
  return out;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_.push_back(',');
  filled_.back() = 1;
  if (form_ == Form::pretty) {
    out_.push_back('\n');
    out_.append(filled_.size() * 2, ' ');
  }
}

void Writer::begin(char bracket) {
  before_value();
  out_.push_back(bracket);
  filled_.push_back(0);
}

void Writer::end(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled && form_ == Form::pretty) {
    out_.push_back('\n');
    out_.append(filled_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

void Writer::begin_object() {
  begin('{');
}
void Writer::end_object() {
  end('}');
}
void Writer::begin_array() {
  begin('[');
}
void Writer::end_array() {
  end(']');
}

void Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_.append(form_ == Form::pretty ? ": " : ":");
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_escaped(out_, text);
}

void Writer::number(double value) {
  before_value();
  write_number(out_, value);
}

void Writer::numbers(std::span<const double> values) {
  if (form_ == Form::pretty) {
    begin_array();
    for (const double value : values)
      number(value);
    end_array();
    return;
  }
  before_value();
  out_.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    write_number(out_, values[i]);
  }
  out_.push_back(']');
}

void Writer::member_numbers(std::string_view name, std::span<const double> values) {
  constexpr size_t kKeyRoom = 64;
  constexpr size_t kMaxValues = 8;
  if (form_ == Form::pretty || name.size() > kKeyRoom || values.size() > kMaxValues ||
      !is_plain_ascii(name)) {
    key(name);
    numbers(values);
    return;
  }
  before_value();
  // Quotes, colon, brackets, and a comma before each number but the first.
  char buffer[kKeyRoom + 4 + kMaxValues * (js::kNumberChars + 1)];
  char* at = buffer;
  *at++ = '"';
  at = std::copy(name.begin(), name.end(), at);
  *at++ = '"';
  *at++ = ':';
  *at++ = '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) *at++ = ',';
    at = number_chars(at, values[i]);
  }
  *at++ = ']';
  out_.append(buffer, at);
}

void Writer::integer(int64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Json::value_t::number_unsigned:
      before_value();
      append_integer(out_, value.get<uint64_t>());
      return;
    case Json::value_t::number_integer:
      integer(value.get<int64_t>());
      return;
    case Json::value_t::number_float:
      number(value.get<double>());
      return;
    default:
      null();
  }
}

void Writer::value(const Json& root) {
  // Each open container with the position of its next member or element.
  struct Open {
    const Json* container;
    size_t next;
  };
  std::vector<Open> open;
  const auto enter = [&](const Json& value) {
    if (value.is_object()) {
      begin_object();
      open.push_back({&value, 0});
    } else if (value.is_array()) {
      begin_array();
      open.push_back({&value, 0});
    } else {
      scalar(value);
    }
  };
  enter(root);
  while (!open.empty()) {
    Open& top = open.back();
    const Json& container = *top.container;
    if (top.next == container.size()) {
      open.pop_back();
      container.is_object() ? end_object() : end_array();
      continue;
    }
    const size_t at = top.next++;
    if (container.is_object()) {
      const auto& member =
          *(container.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(at));
      key(member.first);
      enter(member.second);
    } else {
      enter(container.get_ref<const Json::array_t&>()[at]);
    }
  }
}

Json number_value(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  if (is_safe_integer(value)) {
    if (value >= 0) return Json(static_cast<uint64_t>(value));
    return Json(static_cast<int64_t>(value));
  }
  return Json(value);
}

Json int_value(int64_t value) {
  if (value >= 0) return Json(static_cast<uint64_t>(value));
  return Json(value);
}

void append_unicode_escape(std::string& out, char32_t code_point) {
  char escape[2 * kEscapeChars];
  out.append(escape, unicode_escape_chars(escape, code_point));
}

char* ascii_string_chars(char* out, std::string_view raw) {
  if (char* end = valid_ascii_string_chars(out, raw)) return end;
  // Each U+FFFD escape stands for at least one byte given up, so the room still holds.
  return valid_ascii_string_chars(out, text::sanitize_utf8(raw));
}

char* number_chars(char* out, double value) {
  if (is_safe_integer(value)) {
    return std::to_chars(out, out + js::kNumberChars, static_cast<int64_t>(value)).ptr;
  }
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (char* end = few_decimals_chars(out, value)) return end;
  return js::number_chars(out, value);
}

void write_number(std::string& out, double value) {
  char buffer[js::kNumberChars];
  out.append(buffer, number_chars(buffer, value));
}

}  // namespace zv_core::store
