#pragma once
// Scanning XML for the elements of one name by their literal tags rather than with a pattern:
// the same elements an element pattern finds, in one pass, over a whole text or over a text
// that arrives in pieces. The workbook reader reads its rows and cells this way, since a
// pattern engine spends most of a large sheet's time on their many small matches.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zv_core::formats {

// The element scans find exactly what the element patterns
// `<name\b[^>]*?(?:/>|>(.*?)</name>)` and `<name\b[^>]*>(.*?)</name>` would find, leftmost
// first.

inline bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of the tag name "<name" at `start` when no word character follows it (the word
// boundary of the patterns), else nothing.
inline std::optional<size_t> name_end(std::string_view text, size_t start, std::string_view open) {
  const size_t end = start + open.size();
  if (end < text.size() && is_word_byte(text[end])) return std::nullopt;
  return end;
}

// Where `literal`, a tag's start such as "<c" or "</c>", next occurs in `text` from `at`. Each
// "<" found is compared in place: the literals are too short to be worth a library call.
inline size_t find_tag(std::string_view text, std::string_view literal, size_t at) {
  const char* const data = text.data();
  while (at + literal.size() <= text.size()) {
    const void* found =
        std::memchr(data + at, literal.front(), text.size() - literal.size() + 1 - at);
    if (!found) return std::string_view::npos;
    at = static_cast<size_t>(static_cast<const char*>(found) - data);
    size_t same = 1;
    while (same < literal.size() && data[at + same] == literal[same])
      ++same;
    if (same == literal.size()) return at;
    ++at;
  }
  return std::string_view::npos;
}

// Every element "<name ...>content</name>" or "<name .../>", left to right: `visit` gets the
// attribute text after the name and the content, or nothing for an empty-element tag.
// `open` is "<name", `close` "</name>".
template <class Visit>
void for_each_element(std::string_view text, std::string_view open, std::string_view close,
                      Visit&& visit) {
  size_t at = 0;
  // Once a closing tag is missing after some point, it is missing after every later point.
  size_t no_close_from = std::string_view::npos;
  for (;;) {
    const size_t start = find_tag(text, open, at);
    if (start == std::string_view::npos) return;
    const auto attrs_from = name_end(text, start, open);
    if (!attrs_from) {
      at = start + 1;
      continue;
    }
    const size_t gt = text.find('>', *attrs_from);
    if (gt == std::string_view::npos) return;
    if (gt > *attrs_from && text[gt - 1] == '/') {
      visit(text.substr(*attrs_from, gt - 1 - *attrs_from), std::optional<std::string_view>());
      at = gt + 1;
      continue;
    }
    const size_t stop =
        gt + 1 >= no_close_from ? std::string_view::npos : find_tag(text, close, gt + 1);
    if (stop == std::string_view::npos) {
      no_close_from = std::min(no_close_from, gt + 1);
      at = start + 1;
      continue;
    }
    visit(text.substr(*attrs_from, gt - *attrs_from),
          std::optional(text.substr(gt + 1, stop - gt - 1)));
    at = stop + close.size();
  }
}

// What for_each_element visits in a text that continues past `text`, as far as `text` decides
// it: the elements that end in it. Returns where the undecided rest of the text begins.
template <class Visit>
size_t for_each_ended_element(std::string_view text, std::string_view open, std::string_view close,
                              Visit&& visit) {
  size_t at = 0;
  for (;;) {
    const size_t start = find_tag(text, open, at);
    // The text may end in the first bytes of a start tag.
    if (start == std::string_view::npos)
      return std::max(at, text.size() - std::min(text.size(), open.size() - 1));
    if (start + open.size() >= text.size()) return start;
    const auto attrs_from = name_end(text, start, open);
    if (!attrs_from) {
      at = start + 1;
      continue;
    }
    const size_t gt = text.find('>', *attrs_from);
    if (gt == std::string_view::npos) return start;
    if (gt > *attrs_from && text[gt - 1] == '/') {
      visit(text.substr(*attrs_from, gt - 1 - *attrs_from), std::optional<std::string_view>());
      at = gt + 1;
      continue;
    }
    const size_t stop = find_tag(text, close, gt + 1);
    if (stop == std::string_view::npos) return start;
    visit(text.substr(*attrs_from, gt - *attrs_from),
          std::optional(text.substr(gt + 1, stop - gt - 1)));
    at = stop + close.size();
  }
}

// The content of the first element "<name ...>content</name>"; an empty-element tag does not
// end the start tag here, so its content runs to the next closing tag.
std::optional<std::string_view> first_content(std::string_view text, std::string_view open,
                                              std::string_view close);

// How often `literal` occurs: an upper bound on the elements it opens, so that their list is
// allocated once.
size_t occurrences(std::string_view text, std::string_view literal);

// Removes every tag name's namespace prefix ("<x:row" and "</x:row" become "<row" and
// "</row"), in place: what replacing `<(/?)[A-Za-z_][A-Za-z0-9_.\-]*:` by "<$1" gives.
// Only the tags from `start` on are looked at. Each match ends in the first colon after its
// "<", so the search goes by colons, which are far fewer than tags.
void strip_tag_prefixes(std::string& text, size_t start = 0);

}  // namespace zv_core::formats
