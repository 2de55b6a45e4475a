#include "desktop/page_reply.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"

namespace zorvane::shell {

namespace {

constexpr size_t kMaxReplyId = 64;
constexpr std::string_view kOutsideStrings = "[]{},:-+.0123456789eEtrufalsn \t\n\r";
constexpr std::string_view kEscapable = "\"\\/bfnrtu";

// Our writer's text moves into the memory file a chunk at a time: few writes, and a buffer that
// stays warm in the cache instead of one as large as the answer.
constexpr size_t kChunkSize = 1 << 20;
// Where a reply's buffer starts: it doubles as pieces need, and most answers stay small.
constexpr size_t kFirstRoom = 64 << 10;
// Every file ends with a NUL after the text, which the web process parses in place.
constexpr std::string_view kEnd("\0", 1);

int new_reply_file() {
  return memfd_create("zv-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

bool seal(int fd) {
  return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

std::optional<std::string> read_text(int fd, size_t length) {
  std::string text(length, '\0');
  if (zv_core::store::read_all_at(fd, text.data(), length, 0) != static_cast<ssize_t>(length))
    return std::nullopt;
  return text;
}

// Copies the JSON text in ASCII; false at the first byte a JSON value can't hold there.
bool append_ascii_json(std::string& out, std::string_view text) {
  bool in_string = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (!in_string) {
      if (byte != '"' && kOutsideStrings.find(static_cast<char>(byte)) == std::string_view::npos)
        return false;
      in_string = byte == '"';
      out.push_back(static_cast<char>(byte));
      ++pos;
    } else if (byte >= 0x80) {
      zv_core::json::append_unicode_escape(out, zv_core::text::next_code_point(text, pos));
    } else if (byte < 0x20) {
      return false;
    } else if (byte == '\\') {
      if (pos + 1 >= text.size() || kEscapable.find(text[pos + 1]) == std::string_view::npos)
        return false;
      out.append(text.substr(pos, 2));
      pos += 2;
    } else {
      in_string = byte != '"';
      out.push_back(static_cast<char>(byte));
      ++pos;
    }
  }
  return !in_string;
}

}  // namespace

bool is_reply_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxReplyId && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::string> page_reply_text(std::string_view id, std::string_view json_text) {
  if (!is_reply_id(id) || json_text.size() < kPageReplyMinSize ||
      json_text.find_first_not_of(" \t\n\r") == std::string_view::npos)
    return std::nullopt;
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 4);
  if (!append_ascii_json(out, json_text)) return std::nullopt;
  return out;
}

ReplyFile::~ReplyFile() {
  close(fd_);
}

std::shared_ptr<const ReplyFile> ReplyFile::from_text(std::string_view text) {
  const int fd = new_reply_file();
  if (fd < 0) return nullptr;
  if (!zv_core::store::write_all(fd, text) || !zv_core::store::write_all(fd, kEnd) || !seal(fd)) {
    close(fd);
    return nullptr;
  }
  return std::make_shared<const ReplyFile>(fd, text.size());
}

std::optional<std::string> ReplyFile::text() const {
  return read_text(fd_, length_);
}

ReplyText::ReplyText() : chunk_(kFirstRoom, '\0') {}

ReplyText::~ReplyText() {
  if (fd_ >= 0) close(fd_);
}

char* ReplyText::room(size_t size) {
  if (chunk_.size() - used_ < size) chunk_.resize(std::max(used_ + size, chunk_.size() * 2));
  return chunk_.data() + used_;
}

void ReplyText::piece_done(const char* end) {
  used_ = static_cast<size_t>(end - chunk_.data());
  if (in_memory_ || used_ < kChunkSize) return;
  if (fd_ < 0) fd_ = new_reply_file();
  if (fd_ >= 0 && zv_core::store::write_all(fd_, held())) {
    written_ += used_;
    used_ = 0;
    return;
  }
  give_up_file();
}

// The text so far comes back into memory, where the rest of it stays.
void ReplyText::give_up_file() {
  in_memory_ = true;
  if (fd_ < 0) return;
  std::optional<std::string> head = read_text(fd_, written_);
  close(fd_);
  fd_ = -1;
  if (!head) {
    lost_ = true;
    return;
  }
  chunk_.resize(used_);
  chunk_.insert(0, *head);
  used_ = chunk_.size();
  written_ = 0;
}

std::optional<std::variant<std::string, std::shared_ptr<const ReplyFile>>> ReplyText::finish() {
  if (fd_ >= 0 && (!zv_core::store::write_all(fd_, held()) ||
                   !zv_core::store::write_all(fd_, kEnd) || !seal(fd_)))
    give_up_file();
  if (lost_) return std::nullopt;
  if (fd_ < 0) {
    if (used_ >= kPageReplyMinSize)
      if (std::shared_ptr<const ReplyFile> file = ReplyFile::from_text(held())) return file;
    chunk_.resize(used_);
    return std::move(chunk_);
  }
  const size_t length = written_ + used_;
  auto file = std::make_shared<const ReplyFile>(std::exchange(fd_, -1), length);
  used_ = 0;
  return file;
}

}  // namespace zorvane::shell
