#include "zv_core/formats/xml_scan.hpp"

namespace zv_core::formats {
namespace {

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_byte(char c) {
  return is_word_byte(c) || c == '.' || c == '-';
}

}  // namespace

std::optional<std::string_view> first_content(std::string_view text, std::string_view open,
                                              std::string_view close) {
  size_t at = 0;
  for (;;) {
    const size_t start = find_tag(text, open, at);
    if (start == std::string_view::npos) return std::nullopt;
    const auto attrs_from = name_end(text, start, open);
    if (!attrs_from) {
      at = start + 1;
      continue;
    }
    // A later start tag ends at this ">" or after it, so it cannot find a closing tag either.
    const size_t gt = text.find('>', *attrs_from);
    if (gt == std::string_view::npos) return std::nullopt;
    const size_t stop = find_tag(text, close, gt + 1);
    if (stop == std::string_view::npos) return std::nullopt;
    return text.substr(gt + 1, stop - gt - 1);
  }
}

// How often `literal` occurs: an upper bound on the elements it opens, so that their list is
// allocated once.
size_t occurrences(std::string_view text, std::string_view literal) {
  size_t count = 0;
  for (size_t at = text.find(literal); at != std::string_view::npos;
       at = text.find(literal, at + literal.size()))
    ++count;
  return count;
}

void strip_tag_prefixes(std::string& text, size_t start) {
  size_t kept = start;  // text[0, kept) is final
  size_t from = start;  // text[from, ...) is still to be copied down to `kept`
  for (size_t colon = text.find(':', start); colon != std::string::npos;
       colon = text.find(':', colon + 1)) {
    size_t name = colon;
    while (name > start && is_name_byte(text[name - 1]))
      --name;
    if (name == colon || !is_name_start(text[name])) continue;
    const bool opens = name > start && text[name - 1] == '<';
    const bool closes = name > start + 1 && text[name - 1] == '/' && text[name - 2] == '<';
    if (!opens && !closes) continue;
    if (kept != from) std::memmove(text.data() + kept, text.data() + from, name - from);
    kept += name - from;
    from = colon + 1;
  }
  if (kept == from) return;
  std::memmove(text.data() + kept, text.data() + from, text.size() - from);
  text.resize(kept + text.size() - from);
}

}  // namespace zv_core::formats
