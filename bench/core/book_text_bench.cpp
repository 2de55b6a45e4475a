// Reads three generated EPUBs, each beside its reference measured in the same run:
// - a book of about 3 million characters of Chinese, Japanese and English text;
// - an English novel of about 6 MB of text;
// - the hostile shape of 3,000,000 paragraphs "a." (6 MB of text in 27 MB of XHTML).
// For each: reading it into chapters of paragraphs against the floor of inflating every entry with
// zlib (goal <= 3); the peak memory of importing it from its file in a fresh process (reading,
// measuring, writing its chapters file), against its paragraphs' text (goal <= 4); and opening it
// after a restart (its chapters file read and its positions counted), against the English novel
// of about the same text, the two opened in turns (goal <= 3). For the first two, cutting every
// paragraph into band segments against ICU's word break iterator over the same text (goal <= 2).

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
#include "rounds.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/epub.hpp"
#include "zv_core/books/reader.hpp"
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

size_t paragraph_bytes(const epub::ParsedBook& book) {
  size_t bytes = 0;
  for (const auto& chapter : book.chapters)
    for (const auto& para : chapter.paras)
      bytes += para.size();
  return bytes;
}

// Run in a fresh process: imports the book from its file into a shelf in `folder` as the program
// does, and prints the growth of the peak resident memory and the paragraphs' text, in bytes.
int measure_import(const char* path, const char* folder) {
  const long long before = zv_bench::self_status_kib("VmRSS:");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<uint64_t>(fs::file_size(path));
  auto opened = formats::open_zip(fd, size);
  auto& archive = *opened;
  auto book = epub::read_epub(archive);
  if (!book) return 1;
  const size_t text = paragraph_bytes(*book);
  bookshelf::Bookshelf shelf;
  bookshelf::init_bookshelf(shelf, folder);
  if (!bookshelf::add_book(shelf, std::move(*book), "book.epub")) return 1;
  std::printf("%lld %zu\n", (zv_bench::self_status_kib("VmHWM:") - before) * 1024, text);
  return 0;
}

struct ImportPeak {
  double peak = 0;
  double text = 0;
};

ImportPeak import_peak(const GeneratedBook& book) {
  const fs::path file = fs::temp_directory_path() / ("zv-book-bench-" + std::to_string(getpid()));
  const fs::path folder = file.string() + "-shelf";
  std::ofstream(file, std::ios::binary) << book.bytes;
  const std::string command = "\"" + fs::read_symlink("/proc/self/exe").string() +
                              "\" --import \"" + file.string() + "\" \"" + folder.string() + "\"";
  FILE* child = ::popen(command.c_str(), "r");
  long long peak = 0;
  size_t text = 0;
  if (child && std::fscanf(child, "%lld %zu", &peak, &text) != 2) peak = 0;
  if (child) ::pclose(child);
  fs::remove(file);
  fs::remove_all(folder);
  return {static_cast<double>(peak), static_cast<double>(text)};
}

// A book imported into a shelf of its own, to be opened again as after a restart.
class ShelvedBook {
 public:
  explicit ShelvedBook(const GeneratedBook& book)
      : folder_(fs::temp_directory_path() / ("zv-book-bench-open-" + std::to_string(getpid()) +
                                             "-" + std::to_string(++made_))) {
    bookshelf::Bookshelf shelf;
    bookshelf::init_bookshelf(shelf, folder_);
    auto opened = formats::open_zip(book.bytes);
    auto parsed = epub::read_epub(*opened);
    const auto added = bookshelf::add_book(shelf, std::move(*parsed), "book.epub");
    if (!added) std::abort();
    id_ = added->id;
  }
  ShelvedBook(const ShelvedBook&) = delete;
  ShelvedBook& operator=(const ShelvedBook&) = delete;
  ~ShelvedBook() { fs::remove_all(folder_); }

  // The seconds one opening takes: the chapters file read back and the reading positions
  // counted, as the reader opens a book.
  double open() const {
    const double start = thread_seconds();
    if (!reader::open_text(bookshelf::read_chapters(folder_ / "books", id_, "book"))) std::abort();
    return thread_seconds() - start;
  }

 private:
  static inline int made_ = 0;
  fs::path folder_;
  std::string id_;
};

double open_after_restart(const GeneratedBook& book) {
  const ShelvedBook shelved(book);
  return best_of(5, [&] { shelved.open(); });
}

std::vector<std::string> paragraphs_of(const GeneratedBook& book) {
  auto opened = formats::open_zip(book.bytes);
  auto parsed = epub::read_epub(*opened);
  std::vector<std::string> paragraphs;
  for (const auto& chapter : parsed->chapters)
    for (const auto& para : chapter.paras)
      paragraphs.emplace_back(para);
  return paragraphs;
}

void measure_book(const char* name, const GeneratedBook& book, const char* lang) {
  std::printf("%s: %.1f MB file, %.1f MB of XHTML, %.2f million characters\n", name,
              static_cast<double>(book.bytes.size()) / 1e6,
              static_cast<double>(book.text_bytes) / 1e6, static_cast<double>(book.chars) / 1e6);
  auto opened = formats::open_zip(book.bytes);
  auto& archive = *opened;
  // Read and inflated in turns, the best of many each, as the books are opened below.
  double read = 1e9;
  double floor = 1e9;
  size_t inflated = 0;
  for (int round = 0; round < 11; ++round) {
    read = std::min(read, best_of(1, [&] {
                      if (!epub::read_epub(archive)) std::abort();
                    }));
    floor = std::min(floor, best_of(1, [&] { inflated = inflate_all(archive); }));
  }
  std::printf(
      "  reading: read_epub %.3f s; inflating %.1f MB with zlib alone %.3f s; ratio %.2f "
      "(goal <= 3)\n",
      read, static_cast<double>(inflated) / 1e6, floor, read / floor);
  const ImportPeak peak = import_peak(book);
  std::printf(
      "  import peak memory: %.1f MB over %.1f MB of paragraph text; ratio %.2f (goal <= 4)\n",
      peak.peak / 1e6, peak.text / 1e6, peak.peak / peak.text);
  std::printf("  opening after a restart: %.3f s\n", open_after_restart(book));
  if (lang != nullptr) {
    const std::vector<std::string> paragraphs = paragraphs_of(book);
    size_t segments = 0;
    const double segmenting = best_of(5, [&] {
      segments = 0;
      for (const std::string& para : paragraphs)
        segments += book_text::segment_text(para, 32, lang).size();
    });
    size_t breaks = 0;
    const double icu = best_of(5, [&] { breaks = icu_word_breaks(paragraphs); });
    std::printf(
        "  segmentation (%s): %zu paragraphs, %zu segments %.3f s; ICU word breaks alone (%zu) "
        "%.3f s; ratio %.2f (goal <= 2)\n",
        lang, paragraphs.size(), segments, segmenting, breaks, icu, segmenting / icu);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--import") return measure_import(argv[2], argv[3]);
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  measure_book("mixed book", zv_bench::generate_book(), "zh-CN");
  const GeneratedBook english_book = zv_bench::generate_english_book(6'000'000);
  const GeneratedBook tiny_book = zv_bench::generate_tiny_paragraph_book();
  measure_book("English book", english_book, "en-US");
  measure_book("tiny-paragraph book", tiny_book, nullptr);
  // The two opened in turns, the best of many each: a burst of load on a busy machine then falls
  // on both alike, not on one book's runs alone.
  const ShelvedBook english(english_book);
  const ShelvedBook tiny(tiny_book);
  double english_open = 1e9;
  double tiny_open = 1e9;
  for (int round = 0; round < 15; ++round) {
    english_open = std::min(english_open, english.open());
    tiny_open = std::min(tiny_open, tiny.open());
  }
  std::printf(
      "opening the tiny-paragraph book after a restart: %.3f s against %.3f s for the English "
      "book of about the same text, opened in turns; ratio %.2f (goal <= 3)\n",
      tiny_open, english_open, tiny_open / english_open);
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  return 0;
}
