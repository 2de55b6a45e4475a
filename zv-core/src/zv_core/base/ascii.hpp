#pragma once
// ASCII character classes, the same for bytes of UTF-8 text and for decoded code points: the
// formats' grammars (numbers, references, cell addresses) are written in ASCII alone. A byte of a
// multi-byte sequence is never in any of these classes.

namespace zv_core::ascii {

constexpr bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(char32_t c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_letter(char32_t c) {
  return is_upper(c) || (c >= 'a' && c <= 'z');
}
// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  return -1;
}

}  // namespace zv_core::ascii
