#pragma once
// A pull reader over JSON text, for data read straight into the caller's own records with no tree
// of the whole file in between. It reads JSON as the pages' parser does: a lone surrogate escape
// is a character (U+FFFD) and a number beyond the range of a real is infinity. Nothing in the
// reader recurses, and nesting is bounded (`kMaxNesting`), so no input can exhaust the memory or
// the call stack here or later: the JSON library copies, compares and writes a tree recursively.
//
// The text must be valid UTF-8. After the first error every call answers a default and the
// reader stays failed; callers check `failed` once at the end.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"

namespace zv_core::json {

// Far deeper than anything the program or a user writes (a deck nests four levels), and shallow
// enough that a recursive walk of the deepest tree stays well inside any thread's stack, even
// under the sanitizers. A text nested deeper is refused as unreadable.
inline constexpr size_t kMaxNesting = 1'000;

class JsonReader {
 public:
  enum class Kind { object, array, string, number, boolean, null, none };

  explicit JsonReader(std::string_view text);

  // The kind of the next value; none, and the reader failed, when no value starts there.
  Kind peek();
  // Consumes "{"; then `next_key` gives each key until it consumes the closing "}" and answers
  // false. The caller reads or skips the member's value after each key.
  void begin_object();
  bool next_key(std::string_view& key);
  // Consumes "["; then `next_element` answers true before each element and false once it has
  // consumed the closing "]".
  void begin_array();
  bool next_element();
  // The views of `string` and `next_key` stay valid until the next call.
  std::string_view string();
  // Any number as a real, out-of-range literals as infinity or zero.
  double number();
  bool boolean();
  void null();
  // The next value, whatever it is, as a tree; integers keep their kind as the library's own
  // parser gives them, and a repeated key keeps its first position with the last value.
  Json value();
  void skip();
  // The array that comes next when every element is a string without escapes, handed to `take`
  // in order as views of the text, some at a time (a span of consecutive strings), which answers
  // false to stop: a list of millions of short texts costs its bytes, not a round of the
  // reader's steps and a call each. False, the reader where it was, for any other array or a
  // stop; `take` may have seen some of its strings by then.
  template <class Take>
  bool plain_string_array(Take take);
  // True when only white space follows the root value.
  bool finish();

  // The byte where the next value starts once `peek` has been asked; after a value, where it
  // ended. A value's bytes read by a reader of their own give the same value.
  size_t offset() const { return pos_; }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  struct NumberText {
    std::string_view text;
    bool integral = false;
  };

  // Bytes that end the plain run of a string: the quote, the backslash and control characters.
  static constexpr std::array<bool, 256> kStringStops = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c)
      stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
  }();

  // Which of kWindow bytes are quotes, and which are backslashes or controls: bit i for the byte
  // i on. The strings of a list of short ones are then told by the bits, a step each, and
  // finding where one ends does not wait on the bytes of the one before.
  static constexpr size_t kWindow = 64;
  struct WindowMasks {
    uint64_t quotes = 0;
    uint64_t others = 0;
  };
  static WindowMasks window_masks(const char* bytes);
  // Where the strings taken from a window end: the closing quote of the last, or where the first
  // starts when none was taken; `stopped` when `take` answered false.
  struct Taken {
    size_t end = 0;
    bool stopped = false;
  };
  // The plain strings from the one that opens at `open` on, as long as they lie in the window
  // that starts there and follow one another as the program writes them, handed to `take` at
  // once.
  using WindowStrings = std::array<std::string_view, kWindow / 3 + 1>;
  template <class Take>
  static Taken take_in_window(std::string_view text, size_t open, WindowStrings& strings,
                              Take& take);

  void fail(std::string_view what);
  void skip_space();
  size_t after_space(size_t pos) const {
    while (pos < text_.size() &&
           (text_[pos] == ' ' || text_[pos] == '\n' || text_[pos] == '\r' || text_[pos] == '\t'))
      ++pos;
    return pos;
  }
  bool at(char c);
  void open(bool object);
  bool before_member(char close);
  // On to the next member (its key read) or element inside the containers opened after the
  // first `base`, consuming the closing brackets of those that end; false when none is left.
  bool advance(size_t base, std::string_view& key);
  std::string_view string_with_escapes(size_t start, size_t stop);
  bool escape(size_t& pos);
  NumberText number_text();
  Json number_value();

  std::string_view text_;
  size_t pos_ = 0;
  // One entry per open container: kObject or kArray, with kFilled once it holds a member.
  std::vector<uint8_t> open_;
  std::string scratch_;
  std::string error_;
  bool failed_ = false;
};

template <class Take>
bool JsonReader::plain_string_array(Take take) {
  if (failed_ || peek() != Kind::array) return false;
  // A copy of the view: bytes that `take` writes could otherwise be taken to change the
  // reader's own, and it would be read again after each string.
  const std::string_view text = text_;
  size_t pos = after_space(pos_ + 1);
  if (pos < text.size() && text[pos] == ']') {
    pos_ = pos + 1;
    return true;
  }
  // A string's bytes are then read up to the stop that ends them without a check of the text's
  // end at each.
  size_t last_stop = text.size();
  while (last_stop > pos && !kStringStops[static_cast<unsigned char>(text[last_stop - 1])])
    --last_stop;
  // Filled anew by each window; set up once, since a list may have a window every few strings.
  WindowStrings strings;
  for (;;) {
    if (pos + 1 >= last_stop || text[pos] != '"') return false;
    const Taken taken = take_in_window(text, pos, strings, take);
    if (taken.stopped) return false;
    if (taken.end != pos) {
      pos = taken.end;
    } else {
      const size_t start = ++pos;
      while (!kStringStops[static_cast<unsigned char>(text[pos])])
        ++pos;
      if (text[pos] != '"') return false;
      const std::string_view string(text.data() + start, pos - start);
      if (!take(std::span<const std::string_view>(&string, 1))) return false;
    }
    // As the program writes a list, the next string starts right after the comma.
    if (pos + 2 < text.size() && text[pos + 1] == ',' && text[pos + 2] == '"') {
      pos += 2;
      continue;
    }
    pos = after_space(pos + 1);
    if (pos >= text.size()) return false;
    if (text[pos] == ']') {
      pos_ = pos + 1;
      return true;
    }
    if (text[pos] != ',') return false;
    pos = after_space(pos + 1);
  }
}

template <class Take>
JsonReader::Taken JsonReader::take_in_window(std::string_view text, size_t open,
                                             WindowStrings& strings, Take& take) {
  // The comma and quote after the window's last string are read too.
  if (open + kWindow + 2 > text.size()) return {open, false};
  const WindowMasks masks = window_masks(text.data() + open);
  // Bit 0 is the opening quote at `open`. Quotes past a backslash or a control are left to the
  // caller's own steps: the string that holds it is not plain, or it does not end there.
  uint64_t quotes = masks.quotes & (masks.quotes - 1) & ((masks.others & -masks.others) - 1);
  const char* const bytes = text.data() + open;
  // As the program writes a list, the next string starts right after the comma.
  constexpr auto kNext = std::bit_cast<uint16_t>(std::array<char, 2>{',', '"'});
  size_t count = 0;
  size_t at = 0;
  size_t end = open;
  while (quotes != 0) {
    const auto close = static_cast<size_t>(std::countr_zero(quotes));
    strings[count++] = std::string_view(bytes + at + 1, close - at - 1);
    end = open + close;
    uint16_t next = 0;
    std::memcpy(&next, bytes + close + 1, sizeof next);
    if (next != kNext) break;
    at = close + 2;
    // The closing quote, then the next string's opening one, which is none past the window.
    quotes &= quotes - 1;
    quotes &= quotes - 1;
  }
  if (count != 0 && !take(std::span<const std::string_view>(strings.data(), count)))
    return {end, true};
  return {end, false};
}

// Parses JSON text whose invalid UTF-8 has already been replaced, as the pages read it: a lone
// surrogate escape gives U+FFFD and a number beyond the range of a real gives infinity. Nesting
// deeper than `kMaxNesting` fails.
Result<Json> parse_json(std::string_view text);

}  // namespace zv_core::json
