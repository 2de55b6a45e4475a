#pragma once
// The text encodings of XML parts: which one a part is written in (byte-order mark, else the
// declared encoding by the Encoding Standard's labels, else UTF-8) and its bytes decoded to
// UTF-8, every undecodable sequence becoming U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace zv_core::formats {

// Bytes of an XML part to text: byte-order mark, else the declared encoding, else UTF-8.
// Valid UTF-8 comes back in the same buffer.
std::string decode_xml_bytes(std::string bytes);
// The encoding decode_xml_bytes reads a part in, decided by its first kEncodingHead bytes.
inline constexpr size_t kEncodingHead = 200;
std::string_view xml_encoding(std::string_view bytes);

}  // namespace zv_core::formats
