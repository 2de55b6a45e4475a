#pragma once
// A large JSON answer is handed to the page that asked through our web process module, which
// makes the value there with JavaScriptCore's JSON parser: the page holds the parsed value for
// about the cost of one JSON.parse, with the text never copied through the message channel.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zorvane::shell {

// Smaller answers go back with the message itself: the hand-over costs more than it saves.
inline constexpr size_t kPageReplyMinSize = 64 * 1024;

// A reply id as the bridge makes them: short, letters, digits and "-".
bool is_reply_id(std::string_view id);

// The text to hand into the page for an answer of at least kPageReplyMinSize under a reply id
// the bridge made: the JSON text in ASCII (every other character as a \u escape, so WebKit keeps
// it an 8-bit string, which its JSON parser reads fastest). Nothing for a smaller answer, an id
// the bridge never makes, or a text holding anything a JSON value can't (outside its strings,
// only JSON's own punctuation, numbers and literals; inside, no raw control character): those
// answers go back with the message.
std::optional<std::string> page_reply_text(std::string_view id, std::string_view json_text);

// One JSON text in ASCII in a sealed memory file, which the page's web process maps and parses in
// place: the file holds the text and one NUL after it.
class ReplyFile {
 public:
  // Takes the file, which holds the `length` bytes of text and the NUL, and is sealed.
  ReplyFile(int fd, size_t length) : fd_(fd), length_(length) {}
  ~ReplyFile();
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  // The text copied into a new file; nothing when the file could not be made.
  static std::shared_ptr<const ReplyFile> from_text(std::string_view text);

  int fd() const { return fd_; }
  size_t length() const { return length_; }
  // The text read back, for an answer that goes with its message after all.
  std::optional<std::string> text() const;

 private:
  int fd_;
  size_t length_;
};

// A JSON answer our own writer makes in the ASCII form of page_reply_text, so it needs no second
// pass. It stays in memory while small; once large enough to be handed into the page it goes
// into a memory file chunk by chunk on the writing thread, never held or copied whole.
class ReplyText {
 public:
  ReplyText();
  ~ReplyText();
  ReplyText(const ReplyText&) = delete;
  ReplyText& operator=(const ReplyText&) = delete;

  // At least `size` bytes to write the next piece at; its end goes to piece_done.
  char* room(size_t size);
  void piece_done(const char* end);
  // The sealed file of an answer of at least kPageReplyMinSize, else (or when no file could be
  // made) the text itself; nothing when a file that could not be finished could not be read back
  // either.
  std::optional<std::variant<std::string, std::shared_ptr<const ReplyFile>>> finish();

 private:
  void give_up_file();
  std::string_view held() const { return {chunk_.data(), used_}; }

  // Kept at its full size, so room costs no fill: the first `used_` bytes are text.
  std::string chunk_;
  size_t used_ = 0;
  int fd_ = -1;
  size_t written_ = 0;
  bool in_memory_ = false;
  bool lost_ = false;
};

}  // namespace zorvane::shell
