#pragma once
// Generated EPUBs shared by the benchmarks that read and import books: about 3 million
// characters (some 10 MB) of Chinese, Japanese and English text; an English novel; and the
// hostile shape of millions of one-word paragraphs.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "epub_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_bench {

using namespace zv_core;

inline std::string code_point(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// Paragraphs of one language: sentences of random characters or words with their punctuation.
class TextMaker {
 public:
  std::string chinese(size_t chars) {
    std::string out;
    for (size_t i = 0, clause = 0; i < chars; ++i, ++clause) {
      out += code_point(0x4E00 + random_() % 0x1000);
      if (clause > 6 + random_() % 20) {
        out += random_() % 3 == 0 ? "。" : "，";
        clause = 0;
        ++i;
      }
    }
    return out + "。";
  }
  std::string japanese(size_t chars) {
    static const char* kParticles[] = {"は",   "が",   "を",   "に",    "で",
                                       "から", "まで", "です", "ました"};
    std::string out;
    size_t count = 0;
    while (count < chars) {
      const size_t word = 1 + random_() % 3;
      for (size_t k = 0; k < word; ++k)
        out += code_point(0x4E00 + random_() % 0x800);
      const char* particle = kParticles[random_() % std::size(kParticles)];
      out += particle;
      count += word + text::char_count(particle);
      if (random_() % 6 == 0) {
        out += random_() % 2 ? "、" : "。";
        ++count;
      }
    }
    return out + "。";
  }
  std::string english(size_t chars) {
    static const char* kWords[] = {"the",   "reader", "walked", "slowly", "through", "a",
                                   "quiet", "garden", "while",  "rain",   "fell",    "on",
                                   "old",   "stones", "and",    "nobody", "noticed", "her",
                                   "Mr.",   "Smith",  "said",   "about",  "3.14",    "percent"};
    std::string out;
    while (out.size() < chars) {
      out += kWords[random_() % std::size(kWords)];
      out += random_() % 9 == 0 ? (random_() % 2 ? ". " : ", ") : " ";
    }
    return out + "end.";
  }

 private:
  std::mt19937 random_{7};
};

struct GeneratedBook {
  std::string bytes;
  size_t text_bytes = 0;
  size_t chars = 0;
};

// The package of a generated book, weighed.
inline GeneratedBook package_book(const zv_test::EpubBook& epub, size_t chars) {
  GeneratedBook book;
  book.chars = chars;
  const std::vector<zv_test::ZipItem> entries = zv_test::epub_entries(epub);
  for (const zv_test::ZipItem& entry : entries)
    if (entry.name.ends_with(".xhtml")) book.text_bytes += entry.size;
  book.bytes = zv_test::zip_of(entries);
  return book;
}

inline GeneratedBook generate_book() {
  TextMaker maker;
  size_t book_chars = 0;
  zv_test::EpubBook epub{"Generated", "zh", {}};
  constexpr int kChapters = 300;
  for (int c = 0; c < kChapters; ++c) {
    zv_test::EpubChapter chapter{"第 " + std::to_string(c + 1) + " 章", {}};
    size_t chars = 0;
    for (size_t n = 0; chars < 10000; ++n) {
      std::string para;
      switch (n % 8) {
        case 7:
          para = maker.english(300);
          break;
        case 1:
        case 3:
        case 5:
          para = maker.japanese(150);
          break;
        default:
          para = maker.chinese(150);
      }
      chars += text::char_count(para);
      // An inline span, as common tools write it; the writer adds the classes and ids.
      const size_t cut = para.find("，");
      if (cut != std::string::npos)
        para.insert(cut, "</span>"), para.insert(0, "<span class=\"s1\">");
      chapter.paragraphs.push_back(std::move(para));
    }
    book_chars += chars;
    epub.chapters.push_back(std::move(chapter));
  }
  return package_book(epub, book_chars);
}

// An English novel of about `chars` characters: 60 chapters of paragraphs of a few sentences.
inline GeneratedBook generate_english_book(size_t chars) {
  TextMaker maker;
  zv_test::EpubBook epub{"Generated English", "en", {}};
  constexpr size_t kChapters = 60;
  size_t book_chars = 0;
  for (size_t c = 0; c < kChapters; ++c) {
    zv_test::EpubChapter chapter{"Chapter " + std::to_string(c + 1), {}};
    for (size_t made = 0; made < chars / kChapters;) {
      std::string para = maker.english(300);
      made += para.size();
      chapter.paragraphs.push_back(std::move(para));
    }
    for (const std::string& para : chapter.paragraphs)
      book_chars += para.size();
    epub.chapters.push_back(std::move(chapter));
  }
  return package_book(epub, book_chars);
}

// The hostile shape: 3,000,000 paragraphs "a." as bare <p> elements in 30 documents, some 27 MB
// of XHTML that deflate to a few dozen kilobytes.
inline GeneratedBook generate_tiny_paragraph_book() {
  zv_test::EpubBook epub{"Tiny", "en", {}, true};
  constexpr size_t kChapters = 30;
  constexpr size_t kParagraphs = 100'000;
  for (size_t c = 0; c < kChapters; ++c)
    epub.chapters.push_back(
        {"Part " + std::to_string(c + 1), std::vector<std::string>(kParagraphs, "a.")});
  return package_book(epub, kChapters * kParagraphs * 2);
}

}  // namespace zv_bench
