// Reads books through the reading session's segment cache, as the band pulls segments, each in a
// fresh process, and prints the peak memory the reading added over the book's text and the time
// it took, for an ordinary book of short paragraphs and, with the same or harsher text, for books
// of one paragraph of many millions of characters:
// - "sentences": the ordinary book's paragraphs run together into one;
// - "endless": Chinese characters with no mark at all, one sentence and one clause;
// - "letters": a single run of Latin letters without a space.
// The goal is at most 4 bytes added per byte of text for every book, the ordinary one included.
// The band asks for the first segments of a paragraph when it opens it: the time to the first
// 100 segments is printed beside the time of reading the whole book.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "generated_book.hpp"
#include "proc_memory.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"

namespace {

namespace book_text = zv_core::book_text;

constexpr size_t kTextBytes = 16'000'000;

std::vector<std::string> ordinary_paragraphs(size_t bytes) {
  zv_bench::TextMaker maker;
  std::vector<std::string> paras;
  size_t total = 0;
  for (size_t n = 0; total < bytes; ++n) {
    paras.push_back(n % 4 == 3 ? maker.english(300)
                    : n % 2    ? maker.japanese(150)
                               : maker.chinese(150));
    total += paras.back().size();
  }
  return paras;
}

std::vector<std::string> book_of(const std::string& kind) {
  if (kind == "ordinary") return ordinary_paragraphs(kTextBytes);
  std::string para;
  para.reserve(kTextBytes + 8);
  if (kind == "sentences") {
    for (const std::string& part : ordinary_paragraphs(kTextBytes))
      para += part;
  } else if (kind == "endless") {
    for (uint32_t i = 0; para.size() < kTextBytes; ++i)
      zv_core::text::append_utf8(para, 0x4E00 + (i * 7919) % 0x5000);
  } else {
    para.assign(kTextBytes, 'a');
  }
  return {std::move(para)};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In a fresh process: reads every segment of every paragraph in order and prints the text's
// bytes, the peak memory added, the seconds to the first 100 segments and for the whole book.
int measure(const std::string& kind) {
  const auto chapters = std::make_shared<std::vector<book_text::BookChapter>>(1);
  (*chapters)[0].paras = book_text::Paragraphs::of(book_of(kind));
  size_t text_bytes = 0;
  for (const std::string_view para : (*chapters)[0].paras)
    text_bytes += para.size();
  const book_text::Chapters shared = chapters;
  // The peak so far covers making the text; count from here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long before = zv_bench::self_status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  double first = 0;
  book_text::SegmentCache cache;
  size_t segments = 0;
  const auto paras = static_cast<int64_t>((*chapters)[0].paras.size());
  for (int64_t p = 0; p < paras; ++p) {
    const auto list = book_text::segment_paragraph(cache, shared, "zh-CN", 32, 0, p);
    for (size_t i = 0; list->at(i); ++i)
      if (++segments == 100) first = seconds_since(start);
  }
  const double all = seconds_since(start);
  std::printf("%zu %lld %.4f %.3f %zu\n", text_bytes,
              (zv_bench::self_status_kib("VmHWM:") - before) * 1024, first, all, segments);
  return 0;
}

struct Figures {
  double text = 0;
  double peak = 0;
  double first = 0;
  double all = 0;
  size_t segments = 0;
};

Figures run_child(const std::string& kind) {
  const std::string command =
      "\"" + std::string(realpath("/proc/self/exe", nullptr)) + "\" --measure " + kind;
  Figures f;
  FILE* child = ::popen(command.c_str(), "r");
  if (child && std::fscanf(child, "%lf %lf %lf %lf %zu", &f.text, &f.peak, &f.first, &f.all,
                           &f.segments) != 5)
    f = {};
  if (child) ::pclose(child);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
  const Figures ordinary = run_child("ordinary");
  std::printf("%-10s %9s %10s %12s %12s %10s %10s\n", "book", "text MB", "added MB", "added/text",
              "first 100 s", "whole s", "segments");
  for (const char* kind : {"ordinary", "sentences", "endless", "letters"}) {
    const Figures f = std::string(kind) == "ordinary" ? ordinary : run_child(kind);
    std::printf("%-10s %9.1f %10.1f %12.2f %12.4f %10.2f %10zu\n", kind, f.text / 1e6, f.peak / 1e6,
                f.peak / f.text, f.first, f.all, f.segments);
  }
  std::printf("goal: added/text <= 4 for every book\n");
  return 0;
}
