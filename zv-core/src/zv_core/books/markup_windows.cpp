#include "zv_core/books/markup_windows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zv_core::book_text {
namespace {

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

#if defined(__SSE2__)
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

// The first "<" before one of `letters` in the 16-byte steps from `at` on, or where they end.
size_t skip_to_letter_open_narrow(std::string_view text, size_t at, const LetterRanges& letters) {
  // A letter less the range's start, moved down by 128, is below -128 plus its width as signed
  // bytes.
  __m128i starts[std::tuple_size_v<decltype(letters.ranges)>];
  __m128i limits[std::tuple_size_v<decltype(letters.ranges)>];
  for (size_t k = 0; k < letters.count; ++k) {
    starts[k] = _mm_set1_epi8(static_cast<char>(128 - letters.ranges[k].first));
    limits[k] = _mm_set1_epi8(static_cast<char>(-128 + letters.ranges[k].width));
  }
  for (; at + 17 <= text.size(); at += 16) {
    const char* const bytes = text.data() + at;
    const __m128i opens = equal16(load16(bytes), '<');
    // A letter and its capital differ in one bit.
    const __m128i next = _mm_or_si128(load16(bytes + 1), _mm_set1_epi8(0x20));
    __m128i firsts = _mm_setzero_si128();
    for (size_t k = 0; k < letters.count; ++k)
      firsts = _mm_or_si128(firsts, _mm_cmplt_epi8(_mm_add_epi8(next, starts[k]), limits[k]));
    if (const int found = _mm_movemask_epi8(_mm_and_si128(opens, firsts)); found != 0)
      return at + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
  return at;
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

size_t skip_to_letter_open_narrow(std::string_view, size_t at, const LetterRanges&) {
  return at;
}
#endif

#if defined(__x86_64__)
#define ZV_WIDE [[gnu::target("avx512bw")]]

ZV_WIDE __mmask64 equal64(__m512i v, char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

// Bytes from `low` to `high` as unsigned bytes.
ZV_WIDE __mmask64 within64(__m512i v, char low, char high) {
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(low)),
                                _mm512_set1_epi8(static_cast<char>(high - low)));
}

// The bits of `held` whose bytes of `v` are `c`: a tag is told by a chain of these, one for each
// of its bytes.
ZV_WIDE __mmask64 also_equal64(__mmask64 held, __m512i v, char c) {
  return _mm512_mask_cmpeq_epi8_mask(held, v, _mm512_set1_epi8(c));
}

ZV_WIDE TextBytes text_bytes_wide(__m512i v) {
  const __mmask64 spaces = equal64(v, ' ');
  return {spaces, spaces | within64(v, '\t', '\r'), ~within64(v, ' ', '~') | equal64(v, '&')};
}

ZV_WIDE ByteMasks byte_masks_wide(const char* bytes) {
  const __m512i v = _mm512_loadu_si512(bytes);
  return byte_masks_of(equal64(v, '<'), equal64(v, '>'), text_bytes_wide(v));
}

ZV_WIDE ParagraphWindow paragraph_window_wide(const char* bytes) {
  const __m512i v = _mm512_loadu_si512(bytes);
  const __m512i next = _mm512_loadu_si512(bytes + 1);
  const __m512i after_next = _mm512_loadu_si512(bytes + 2);
  const __mmask64 lt = equal64(v, '<');
  const __mmask64 opens = also_equal64(also_equal64(lt, next, 'p'), after_next, '>');
  const __mmask64 closes = also_equal64(also_equal64(also_equal64(lt, next, '/'), after_next, 'p'),
                                        _mm512_loadu_si512(bytes + 3), '>');
  return {opens, closes, text_bytes_wide(v), (lt & ~(opens | closes)) != 0};
}

ZV_WIDE size_t skip_to_letter_open_wide(std::string_view text, size_t at,
                                        const LetterRanges& letters) {
  for (; at + kWindow + 1 <= text.size(); at += kWindow) {
    const char* const bytes = text.data() + at;
    const __mmask64 opens = equal64(_mm512_loadu_si512(bytes), '<');
    const __m512i next = _mm512_or_si512(_mm512_loadu_si512(bytes + 1), _mm512_set1_epi8(0x20));
    __mmask64 firsts = 0;
    for (size_t k = 0; k < letters.count; ++k) {
      const LetterRanges::Range range = letters.ranges[k];
      firsts |= within64(next, range.first, static_cast<char>(range.first + range.width - 1));
    }
    if ((opens & firsts) != 0) break;
  }
  return at;
}

#undef ZV_WIDE
#endif

}  // namespace

WindowWidth window_width() {
#if defined(__x86_64__)
  static const WindowWidth width = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") ? WindowWidth::wide : WindowWidth::narrow;
  }();
  return width;
#else
  return WindowWidth::narrow;
#endif
}

ByteMasks byte_masks(const char* bytes, WindowWidth width) {
#if defined(__x86_64__)
  if (width == WindowWidth::wide) return byte_masks_wide(bytes);
#endif
  (void)width;
  return byte_masks_narrow(bytes);
}

ParagraphWindow paragraph_window(const char* bytes, WindowWidth width) {
#if defined(__x86_64__)
  if (width == WindowWidth::wide) return paragraph_window_wide(bytes);
#endif
  (void)width;
  return paragraph_window_narrow(bytes);
}

size_t skip_to_letter_open(std::string_view text, size_t from, const LetterRanges& letters,
                           WindowWidth width) {
  size_t at = from;
#if defined(__x86_64__)
  if (width == WindowWidth::wide) at = skip_to_letter_open_wide(text, at, letters);
#endif
  (void)width;
  return skip_to_letter_open_narrow(text, at, letters);
}

}  // namespace zv_core::book_text
