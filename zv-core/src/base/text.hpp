#pragma once
// UTF-8 text as the pages measure it. Three measures appear in the rules: UTF-16 code units
// (caps and cuts), Unicode scalar values (character caps) and code points as the pages'
// Array.from counts them, which equal scalar values for the valid UTF-8 held in memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace zv_core::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Replaces every maximal invalid subsequence by U+FFFD, as browsers decode UTF-8.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Reads the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// The pages' white-space set: U+FEFF counts, U+0085 does not.
bool is_space(char32_t code_point);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

size_t utf16_length(std::string_view text);
size_t char_count(std::string_view text);
// Longest prefix within the cap that ends at a character boundary.
std::string_view cut_utf16(std::string_view text, size_t cap);
std::string_view cut_chars(std::string_view text, size_t cap);

// Full Unicode lower-casing with the root locale (final sigma included), as toLowerCase.
std::string to_lower(std::string_view text);

}  // namespace zv_core::text
