#include "zv_core/books/markup_windows.hpp"

#include <algorithm>

#include "zv_core/base/simd.hpp"

#if defined(ZV_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(ZV_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace zv_core::book_text {
namespace {

// Whether `byte`, its case folded, is in `follows`.
bool folded_in(char byte, const FoldedRanges& follows) {
  const auto folded = static_cast<unsigned char>(byte | 0x20);
  return std::any_of(follows.ranges.begin(), follows.ranges.begin() + follows.count,
                     [folded](FoldedRanges::Range range) {
                       return folded >= static_cast<unsigned char>(range.first) &&
                              folded - static_cast<unsigned char>(range.first) <
                                  static_cast<unsigned char>(range.width);
                     });
}

// Ends the masks of a window's text and tags the way ByteMasks tells them.
ByteMasks byte_masks_of(uint64_t opens, uint64_t closes, const TextBytes& text) {
  const uint64_t edges = text.spaces & (text.spaces >> 1 | opens >> 1 | closes << 1 | 1);
  return {opens, text.blanks, text.others | edges};
}

// Adds the bits of `more`, for the bytes `at` bytes on.
void add_text_bytes(TextBytes& text, const TextBytes& more, size_t at) {
  text.spaces |= more.spaces << at;
  text.blanks |= more.blanks << at;
  text.others |= more.others << at;
}

#if defined(ZV_SIMD_SSE2)
// The mask of 16 bytes' flags.
uint64_t flag_mask(__m128i flags) {
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(flags)));
}

// Inlined: every 16 bytes of a book pass here.
[[gnu::always_inline]] inline TextBytes text_bytes(__m128i v) {
  const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  // \t to \r: the byte less \t, moved down by 128, below -128 + 5 as signed bytes.
  const __m128i white =
      _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '\t'))),
                     _mm_set1_epi8(static_cast<char>(-128 + 5)));
  // Bytes past ASCII are negative as signed bytes, so below the space with the controls.
  const __m128i other = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\x7F')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
  return {flag_mask(space), flag_mask(_mm_or_si128(space, white)), flag_mask(other)};
}

__m128i load16(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__m128i equal16(__m128i v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

ByteMasks byte_masks_narrow(const char* bytes) {
  uint64_t opens = 0;
  uint64_t closes = 0;
  TextBytes text;
  for (size_t at = 0; at < kWindow; at += 16) {
    const __m128i v = load16(bytes + at);
    opens |= flag_mask(equal16(v, '<')) << at;
    closes |= flag_mask(equal16(v, '>')) << at;
    add_text_bytes(text, text_bytes(v), at);
  }
  return byte_masks_of(opens, closes, text);
}

ParagraphWindow paragraph_window_narrow(const char* bytes) {
  ParagraphWindow window;
  __m128i strays = _mm_setzero_si128();
  for (size_t at = 0; at < kWindow; at += 16) {
    const __m128i v = load16(bytes + at);
    const __m128i next = load16(bytes + at + 1);
    const __m128i lt = equal16(v, '<');
    const __m128i open =
        _mm_and_si128(_mm_and_si128(lt, equal16(next, 'p')), equal16(load16(bytes + at + 2), '>'));
    const __m128i close = _mm_and_si128(
        _mm_and_si128(lt, equal16(next, '/')),
        _mm_and_si128(equal16(load16(bytes + at + 2), 'p'), equal16(load16(bytes + at + 3), '>')));
    strays = _mm_or_si128(strays, _mm_andnot_si128(_mm_or_si128(open, close), lt));
    window.opens |= flag_mask(open) << at;
    window.closes |= flag_mask(close) << at;
    add_text_bytes(window.text, text_bytes(v), at);
  }
  window.other_tags = flag_mask(strays) != 0;
  return window;
}

// The bytes of 16 that are in `follows`, once their case is folded.
class FoldedIn16 {
 public:
  explicit FoldedIn16(const FoldedRanges& follows) : count_(follows.count) {
    // A byte less the range's start, moved down by 128, is below -128 plus its width as signed
    // bytes.
    for (size_t k = 0; k < count_; ++k) {
      starts_[k] = _mm_set1_epi8(static_cast<char>(128 - follows.ranges[k].first));
      limits_[k] = _mm_set1_epi8(static_cast<char>(-128 + follows.ranges[k].width));
    }
  }

  __m128i operator()(__m128i v) const {
    // A letter and its capital differ in one bit.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i in = _mm_setzero_si128();
    for (size_t k = 0; k < count_; ++k)
      in = _mm_or_si128(in, _mm_cmplt_epi8(_mm_add_epi8(folded, starts_[k]), limits_[k]));
    return in;
  }

 private:
  size_t count_;
  __m128i starts_[std::tuple_size_v<decltype(FoldedRanges::ranges)>];
  __m128i limits_[std::tuple_size_v<decltype(FoldedRanges::ranges)>];
};

// Which of the 16 bytes at `bytes` begin an open of `follows`; 17 are read.
int opens16(const char* bytes, const FoldedIn16& follows) {
  return _mm_movemask_epi8(_mm_and_si128(equal16(load16(bytes), '<'), follows(load16(bytes + 1))));
}

// The first "<" before one of `follows` in the 16-byte steps from `at` on, or where they end.
size_t skip_to_open_narrow(std::string_view text, size_t at, const FoldedRanges& follows) {
  const FoldedIn16 in(follows);
  for (; at + 17 <= text.size(); at += 16)
    if (const int found = opens16(text.data() + at, in); found != 0)
      return at + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(found)));
  return at;
}

// Whether any of the 64 bytes at `bytes` is `lone` or a "<" before anything but "p" or "/"; 65
// are read. Most of a book's "<" begin paragraph tags and end tags, so this look, far cheaper
// than testing every "<" against a set, passes most windows of markup whole.
bool rare_opens_in64(const char* bytes, char lone) {
  __m128i rare = _mm_setzero_si128();
  for (size_t at = 0; at < kWindow; at += 16) {
    const __m128i v = load16(bytes + at);
    const __m128i next = load16(bytes + at + 1);
    const __m128i common = _mm_or_si128(equal16(next, 'p'), equal16(next, '/'));
    rare = _mm_or_si128(rare,
                        _mm_or_si128(_mm_andnot_si128(common, equal16(v, '<')), equal16(v, lone)));
  }
  return _mm_movemask_epi8(rare) != 0;
}

// The place after the last open or `lone` in the 16-byte steps down from `end`, or 0 with `end`
// where they stopped; a byte past `end` is read.
size_t end_of_last_open_narrow(std::string_view text, size_t& end, const FoldedRanges& follows,
                               char lone) {
  const FoldedIn16 in(follows);
  const bool passes_common_tags = !folded_in('p', follows) && !folded_in('/', follows);
  while (end >= 16) {
    if (passes_common_tags && end >= kWindow &&
        !rare_opens_in64(text.data() + end - kWindow, lone)) {
      end -= kWindow;
      continue;
    }
    const char* const at = text.data() + end - 16;
    if (const int found = opens16(at, in) | _mm_movemask_epi8(equal16(load16(at), lone));
        found != 0)
      return end - 16 + static_cast<size_t>(std::bit_width(static_cast<unsigned>(found)));
    end -= 16;
  }
  return 0;
}
#else
TextBytes text_byte(unsigned char c) {
  return {c == ' ' ? 1u : 0u, c == ' ' || (c >= '\t' && c <= '\r') ? 1u : 0u,
          c < ' ' || c >= 0x7F || c == '&' ? 1u : 0u};
}

ByteMasks byte_masks_narrow(const char* bytes) {
  uint64_t opens = 0;
  uint64_t closes = 0;
  TextBytes text;
  for (size_t i = 0; i < kWindow; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    opens |= uint64_t{c == '<'} << i;
    closes |= uint64_t{c == '>'} << i;
    add_text_bytes(text, text_byte(c), i);
  }
  return byte_masks_of(opens, closes, text);
}

ParagraphWindow paragraph_window_narrow(const char* bytes) {
  ParagraphWindow window;
  for (size_t i = 0; i < kWindow; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t tag = c == '<' ? paragraph_tag_length(bytes + i) : 0;
    window.opens |= uint64_t{tag == 3} << i;
    window.closes |= uint64_t{tag == 4} << i;
    window.other_tags |= c == '<' && tag == 0;
    add_text_bytes(window.text, text_byte(c), i);
  }
  return window;
}

size_t skip_to_open_narrow(std::string_view text, size_t at, const FoldedRanges& follows) {
  for (; at + 17 <= text.size(); ++at)
    if (text[at] == '<' && folded_in(text[at + 1], follows)) return at;
  return at;
}

size_t end_of_last_open_narrow(std::string_view, size_t&, const FoldedRanges&, char) {
  return 0;
}
#endif

#if defined(ZV_SIMD_AVX2)
#define ZV_WIDE_TARGET [[gnu::target("avx2")]]

ZV_WIDE_TARGET uint64_t mask32(__m256i flags) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(flags));
}

ZV_WIDE_TARGET __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

ZV_WIDE_TARGET __m256i equal32(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

// As text_bytes, on 32 bytes; a compare of signed bytes is "greater than" only.
ZV_WIDE_TARGET [[gnu::always_inline]] inline TextBytes text_bytes_wide(__m256i v) {
  const __m256i space = equal32(v, ' ');
  const __m256i white =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 5)),
                        _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(128 - '\t'))));
  const __m256i other = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(' '), v),
                                        _mm256_or_si256(equal32(v, '\x7F'), equal32(v, '&')));
  return {mask32(space), mask32(_mm256_or_si256(space, white)), mask32(other)};
}

ZV_WIDE_TARGET ByteMasks byte_masks_wide(const char* bytes) {
  uint64_t opens = 0;
  uint64_t closes = 0;
  TextBytes text;
  for (size_t at = 0; at < kWindow; at += 32) {
    const __m256i v = load32(bytes + at);
    opens |= mask32(equal32(v, '<')) << at;
    closes |= mask32(equal32(v, '>')) << at;
    add_text_bytes(text, text_bytes_wide(v), at);
  }
  return byte_masks_of(opens, closes, text);
}

ZV_WIDE_TARGET ParagraphWindow paragraph_window_wide(const char* bytes) {
  ParagraphWindow window;
  __m256i strays = _mm256_setzero_si256();
  for (size_t at = 0; at < kWindow; at += 32) {
    const __m256i v = load32(bytes + at);
    const __m256i next = load32(bytes + at + 1);
    const __m256i after_next = load32(bytes + at + 2);
    const __m256i lt = equal32(v, '<');
    const __m256i open =
        _mm256_and_si256(_mm256_and_si256(lt, equal32(next, 'p')), equal32(after_next, '>'));
    const __m256i close = _mm256_and_si256(
        _mm256_and_si256(lt, equal32(next, '/')),
        _mm256_and_si256(equal32(after_next, 'p'), equal32(load32(bytes + at + 3), '>')));
    strays = _mm256_or_si256(strays, _mm256_andnot_si256(_mm256_or_si256(open, close), lt));
    window.opens |= mask32(open) << at;
    window.closes |= mask32(close) << at;
    add_text_bytes(window.text, text_bytes_wide(v), at);
  }
  window.other_tags = _mm256_testz_si256(strays, strays) == 0;
  return window;
}

#undef ZV_WIDE_TARGET
#endif

}  // namespace

WindowWidth widest_built_width() {
#if defined(ZV_SIMD_AVX2)
  return WindowWidth::wide;
#else
  return WindowWidth::narrow;
#endif
}

WindowWidth window_width() {
#if defined(ZV_SIMD_AVX2)
  static const WindowWidth width = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? WindowWidth::wide : WindowWidth::narrow;
  }();
  return width;
#else
  return WindowWidth::narrow;
#endif
}

ByteMasks byte_masks(const char* bytes, WindowWidth width) {
#if defined(ZV_SIMD_AVX2)
  if (width == WindowWidth::wide) return byte_masks_wide(bytes);
#endif
  (void)width;
  return byte_masks_narrow(bytes);
}

ParagraphWindow paragraph_window(const char* bytes, WindowWidth width) {
#if defined(ZV_SIMD_AVX2)
  if (width == WindowWidth::wide) return paragraph_window_wide(bytes);
#endif
  (void)width;
  return paragraph_window_narrow(bytes);
}

size_t skip_to_open(std::string_view text, size_t from, const FoldedRanges& follows) {
  return skip_to_open_narrow(text, from, follows);
}

size_t end_of_last_open(std::string_view text, const FoldedRanges& follows, char lone) {
  const auto stands_at = [&](size_t at) {
    return text[at] == lone ||
           (text[at] == '<' && at + 1 < text.size() && folded_in(text[at + 1], follows));
  };
  size_t end = text.size();
  // A compare reads the byte after those it looks at: the last byte is looked at alone.
  if (end > 0 && stands_at(--end)) return end + 1;
  if (const size_t found = end_of_last_open_narrow(text, end, follows, lone); found != 0)
    return found;
  for (; end > 0; --end)
    if (stands_at(end - 1)) return end;
  return 0;
}

}  // namespace zv_core::book_text
