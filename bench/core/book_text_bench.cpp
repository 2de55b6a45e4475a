// Reads a generated EPUB of about 3 million characters of Chinese, Japanese and English text and
// compares, in the same run:
// - reading it into chapters of paragraphs with the floor of inflating every entry with zlib;
// - cutting every paragraph into band segments with ICU's word break iterator over the same text;
// - the peak memory of reading the book from its file, measured in a fresh process, with the
//   book's size.

#include <sys/wait.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "generated_book.hpp"
#include "proc_memory.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"
#include "zv_core/books/epub.hpp"
#include "zv_core/formats/zip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zv_core;
using zv_bench::generate_book;
using zv_bench::GeneratedBook;

// The best of several runs in processor time of this thread, which a busy machine disturbs less
// than wall time.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Work>
double best_of(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_seconds();
    work();
    best = std::min(best, thread_seconds() - start);
  }
  return best;
}

// Inflates every entry of the archive with zlib alone, as a floor for reading the book.
size_t inflate_all(formats::ZipArchive& archive) {
  size_t total = 0;
  std::string out;
  for (const auto& [name, entry] : archive.entries) {
    const uint64_t start = entry.local_header_offset + 30 +
                           formats::read_u16(archive.memory, entry.local_header_offset + 26) +
                           formats::read_u16(archive.memory, entry.local_header_offset + 28);
    if (entry.method == 0) {
      total += entry.compressed_size;
      continue;
    }
    out.resize(entry.uncompressed_size);
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.memory.data() + start));
    stream.avail_in = static_cast<uInt>(entry.compressed_size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    inflate(&stream, Z_FINISH);
    total += stream.total_out;
    inflateEnd(&stream);
  }
  return total;
}

size_t icu_word_breaks(const std::vector<std::string>& paragraphs) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale("und"), status));
  size_t count = 0;
  UText* text = nullptr;
  for (const std::string& para : paragraphs) {
    text = utext_openUTF8(text, para.data(), static_cast<int64_t>(para.size()), &status);
    words->setText(text, status);
    for (int32_t at = words->first(); at != icu::BreakIterator::DONE; at = words->next())
      ++count;
  }
  utext_close(text);
  return count;
}

// Run in a fresh process: reads the book from its file as the import does and prints the growth
// of the peak resident memory in bytes.
int measure_memory(const char* path) {
  const long long before = zv_bench::self_status_kib("VmRSS:");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<uint64_t>(fs::file_size(path));
  auto opened = formats::open_zip(fd, size);
  auto& archive = std::get<formats::ZipArchive>(opened);
  const auto book = epub::read_epub(archive);
  if (!book.value) return 1;
  std::printf("%lld\n", (zv_bench::self_status_kib("VmHWM:") - before) * 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--memory") return measure_memory(argv[2]);

  const GeneratedBook book = generate_book();
  std::printf("book: %.1f MB file, %.1f MB of XHTML, %.2f million characters\n",
              static_cast<double>(book.bytes.size()) / 1e6,
              static_cast<double>(book.text_bytes) / 1e6, static_cast<double>(book.chars) / 1e6);

  auto opened = formats::open_zip(book.bytes);
  auto& archive = std::get<formats::ZipArchive>(opened);
  std::vector<std::string> paragraphs;
  const double read = best_of(7, [&] {
    auto parsed = epub::read_epub(archive);
    paragraphs.clear();
    for (auto& chapter : parsed.value->chapters)
      for (auto& para : chapter.paras)
        paragraphs.push_back(std::move(para));
  });
  size_t inflated = 0;
  const double floor = best_of(7, [&] { inflated = inflate_all(archive); });
  std::printf(
      "read_epub: %.3f s; inflating %.1f MB with zlib alone: %.3f s; ratio %.2f (goal <= 3)\n",
      read, static_cast<double>(inflated) / 1e6, floor, read / floor);

  size_t segments = 0;
  const double segmenting = best_of(7, [&] {
    segments = 0;
    for (const std::string& para : paragraphs)
      segments += book_text::segment_text(para, 32, "zh-CN").size();
  });
  size_t breaks = 0;
  const double icu = best_of(7, [&] { breaks = icu_word_breaks(paragraphs); });
  std::printf(
      "segmentation: %zu paragraphs, %zu segments: %.3f s; ICU word breaks alone (%zu): "
      "%.3f s; ratio %.2f (goal <= 2)\n",
      paragraphs.size(), segments, segmenting, breaks, icu, segmenting / icu);

  const fs::path file = fs::temp_directory_path() / ("zv-book-bench-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << book.bytes;
  const std::string command =
      "\"" + fs::read_symlink("/proc/self/exe").string() + "\" --memory \"" + file.string() + "\"";
  FILE* child = ::popen(command.c_str(), "r");
  long peak = 0;
  if (child && std::fscanf(child, "%ld", &peak) != 1) peak = 0;
  if (child) ::pclose(child);
  fs::remove(file);
  std::printf(
      "peak memory of reading the file: %.1f MB; %.2f x the file (goal < 4), %.2f x the "
      "XHTML\n",
      static_cast<double>(peak) / 1e6,
      static_cast<double>(peak) / static_cast<double>(book.bytes.size()),
      static_cast<double>(peak) / static_cast<double>(book.text_bytes));
  return 0;
}
