// The "%" escapes: what a form value becomes, and that it reads back byte for byte.

#include "zv_core/formats/escapes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zv_core::formats {
namespace {

TEST(PercentEncode, OnlyUnreservedBytesStandAsThemselves) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  // The row with a zero byte passes its length, 3, since a view made from the bare literal would
  // end at the zero. Escapes are made per byte with uppercase digits: two Chinese characters of
  // three bytes each give six escapes.
  const Case cases[] = {
      {"", ""},
      {"word-1.2_x~", "word-1.2_x~"},
      {"a b&c=d?e/f#g+h%", "a%20b%26c%3Dd%3Fe%2Ff%23g%2Bh%25"},
      {"\xe4\xbd\xa0\xe5\xa5\xbd", "%E4%BD%A0%E5%A5%BD"},
      {std::string_view("a\0b", 3), "a%00b"},
      {"\x7f\xff", "%7F%FF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

TEST(PercentEncode, EveryByteReadsBack) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  const std::string encoded = percent_encode(all);
  std::string decoded;
  // An escape is three characters long, so a decoded byte moves the position by 3 and a plain one
  // by 1.
  for (size_t at = 0; at < encoded.size();) {
    if (const auto byte = percent_byte(encoded, at)) {
      decoded += static_cast<char>(*byte);
      at += 3;
    } else {
      decoded += encoded[at++];
    }
  }
  EXPECT_EQ(decoded, all);
}

}  // namespace
}  // namespace zv_core::formats
