#pragma once
// The escapes of text inside packages: HTML's character references (named, decimal and
// hexadecimal) in markup, and the "%" escapes of paths and form values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv_core::formats {

std::string decode_entities(std::string_view text);
// The byte of a "%" escape's two hex digits at `at`, or nothing.
std::optional<unsigned char> percent_byte(std::string_view text, size_t at);
// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as "%XX", upper case:
// a value that can stand in a query or a form whatever it holds.
std::string percent_encode(std::string_view text);

}  // namespace zv_core::formats
