// What the manager's book page costs its web process for a chapter of one paragraph of 19
// million characters (UTF-16 units), against a normal book in the same run: the web processes'
// memory with the normal book's page shown is the reference; each long book's page is then
// shown, read at its start and scrolled to its end, and the normal book shown again between
// them. The long books are one of English text and one of Chinese text, whose pieces are cut by
// the word segmenter rather than at blanks. Goal: the extra memory, at its peak too, is at most
// 4 times the text's size (its UTF-8 bytes, as the book holds it).
// Then a chapter of 3,000,000 short paragraphs ("a."), against the normal book shown just before
// it: the same goal for its memory, shown at the paragraph being read, scrolled far and to its
// end; and its first screen within a second of the normal book's.
// Run it on a display: scripts/with-display build/bench/bench_book_page_memory_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "../core/proc_memory.hpp"
#include "manager/window.hpp"
#include "needs_display.hpp"
#include "overlay_support.hpp"
#include "process_tree.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/epub.hpp"

namespace {

using namespace zorvane;
using namespace std::chrono_literals;

constexpr size_t kLongUnits = 19'000'000;
constexpr size_t kManyParas = 3'000'000;
const std::string kManyText = "a.";
// How long the page may take to show a chapter; main's page never did for the long one.
constexpr auto kShowLimit = 120s;
// Memory is read this often while it settles, and called settled when it moved less than
// kSteadyKib over kSteadyReads reads in a row.
constexpr auto kReadEvery = 500ms;
constexpr int kSteadyReads = 6;
constexpr long long kSteadyKib = 2048;

const std::string kSentence =
    "The reader walked slowly through a quiet garden while rain fell on old stones. ";

// A long book: its language, the sentence its paragraph repeats, and the text it starts with,
// its own so that its page can be told from the others'.
struct LongCase {
  const char* name;
  const char* language;
  std::string opening;
  std::string sentence;
};

const LongCase kLongCases[] = {
    {"English", "en", "Longbook ", kSentence},
    {"Chinese", "zh", "长篇小说。", "读者在安静的花园里慢慢地走着，雨落在古老的石头上。"},
};

zv_core::epub::ParsedBook book_of(const std::string& title, const std::string& language,
                                  std::vector<std::string> paras) {
  zv_core::epub::ParsedBook book;
  book.title = title;
  book.language = language;
  zv_core::book_text::BookChapter chapter;
  chapter.title = "Chapter 1";
  chapter.paras = zv_core::book_text::Paragraphs::of(paras);
  book.chapters.push_back(std::move(chapter));
  return book;
}

// A chapter of the size of a novel's: 100 paragraphs of 4 sentences.
zv_core::epub::ParsedBook normal_book() {
  std::string para;
  for (int s = 0; s < 4; ++s)
    para += kSentence;
  return book_of("Normal", "en", std::vector<std::string>(100, para));
}

// The UTF-8 text of kLongUnits UTF-16 units: the opening, then the sentence again and again,
// cut after the last whole character that fits.
std::string long_paragraph(const LongCase& long_case) {
  std::string para = long_case.opening;
  para.reserve(kLongUnits * 3);
  size_t units = zv_core::text::utf16_length(para);
  const size_t sentence_units = zv_core::text::utf16_length(long_case.sentence);
  for (; units + sentence_units <= kLongUnits; units += sentence_units)
    para += long_case.sentence;
  para += zv_core::text::cut_utf16(long_case.sentence, kLongUnits - units);
  return para;
}

struct Memory {
  long long rss_kib = 0;
  long long pss_kib = 0;
  // The sum of each web process's highest RSS since the last `restart_peaks`: a copy that lives
  // between two reads is seen here only.
  long long peak_kib = 0;
};

Memory web_memory() {
  Memory memory;
  for (pid_t pid : testing::web_processes()) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    memory.rss_kib += zv_bench::proc_kib(status, {"VmRSS:"}).value_or(0);
    memory.peak_kib += zv_bench::proc_kib(status, {"VmHWM:"}).value_or(0);
    memory.pss_kib += zv_bench::proc_kib(zv_bench::smaps_rollup(pid), {"Pss:"}).value_or(0);
  }
  return memory;
}

// The program's own process too: the bench is it, with the core thread inside.
void restart_peaks() {
  for (pid_t pid : testing::web_processes())
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  std::ofstream("/proc/self/clear_refs") << "5";
}

long long program_peak_kib() {
  return zv_bench::self_status_kib("VmHWM:");
}

struct Reading {
  Memory settled;
  long long peak_rss_kib = 0;
};

// Reads the memory until it holds still (or a minute passed); keeps the highest RSS seen.
Reading settle(long long peak) {
  Reading reading;
  std::vector<long long> rss;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    testing::spin_for(kReadEvery);
    reading.settled = web_memory();
    rss.push_back(reading.settled.rss_kib);
    peak = std::max({peak, reading.settled.rss_kib, reading.settled.peak_kib});
    if (rss.size() >= kSteadyReads) {
      const auto last = rss.end() - kSteadyReads;
      if (*std::max_element(last, rss.end()) - *std::min_element(last, rss.end()) < kSteadyKib)
        break;
    }
  }
  reading.peak_rss_kib = peak;
  return reading;
}

const std::string kFrameDoc = "document.querySelector('.lookup-box iframe')?.contentDocument";
const std::string kWords = kFrameDoc + "?.querySelector('.w')";

// The id is read on the core thread, where the books were added: the main thread may get here
// before that.
void open_book(testing::OverlayRig& rig, const std::string& id) {
  rig.on_core([&id](core::CoreState& state) {
    manager::open_window(state, "book:" + id);
    return 0;
  });
}

// Waits for the page's condition, reading the memory meanwhile; the highest RSS seen, or -1
// when the condition did not hold in time.
long long wait_for(testing::OverlayRig& rig, const std::string& condition) {
  long long peak = 0;
  const auto until = std::chrono::steady_clock::now() + kShowLimit;
  while (std::chrono::steady_clock::now() < until) {
    const Memory now = web_memory();
    peak = std::max({peak, now.rss_kib, now.peak_kib});
    if (rig.eval("manager", "!!(" + condition + ")") == "true") return peak;
    testing::spin_for(kReadEvery);
  }
  return -1;
}

double mib(long long kib) {
  return static_cast<double>(kib) / 1024;
}

void print(const char* what, const Reading& reading, const Reading& reference, double text_mib) {
  const double extra_rss = mib(reading.settled.rss_kib - reference.settled.rss_kib);
  const double extra_pss = mib(reading.settled.pss_kib - reference.settled.pss_kib);
  const double extra_peak = mib(reading.peak_rss_kib - reference.settled.rss_kib);
  std::printf("%-28s RSS %7.1f MiB  PSS %7.1f MiB  peak RSS %7.1f MiB\n", what,
              mib(reading.settled.rss_kib), mib(reading.settled.pss_kib),
              mib(reading.peak_rss_kib));
  std::printf("%-28s extra RSS / text %.2f  extra PSS / text %.2f  extra peak / text %.2f\n", "",
              extra_rss / text_mib, extra_pss / text_mib, extra_peak / text_mib);
}

struct Shelf {
  std::string normal_id;
  std::string many_id;
  std::vector<std::string> long_ids;
  std::vector<size_t> long_bytes;
};

// Shows one long book's page, at its start and then at its end, and prints what it cost over
// the reference; false when the page never showed it.
bool measure(testing::OverlayRig& rig, const LongCase& long_case, const std::string& id,
             size_t bytes, const Reading& reference, const Reading& just_before) {
  const double text_mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("\n%s text of the long chapter: %zu UTF-16 units, %zu UTF-8 bytes (%.1f MiB)\n",
              long_case.name, kLongUnits, bytes, text_mib);
  restart_peaks();
  const long long program_reference = zv_bench::self_status_kib("VmRSS:");
  open_book(rig, id);
  const long long shown_peak = wait_for(rig, kWords + " && " + kFrameDoc +
                                                 ".querySelector('.piece').textContent.includes('" +
                                                 long_case.opening + "')");
  if (shown_peak < 0) {
    const Memory now = web_memory();
    std::printf("the long book's page showed no words in %lld s; web processes at RSS %.1f MiB\n",
                static_cast<long long>(kShowLimit.count()), mib(now.rss_kib));
    std::printf("page: %s\n",
                rig.eval("manager",
                         "[document.querySelector('.page h1, .book-head')?.textContent,"
                         " document.querySelector('.para-list')?.hidden,"
                         " document.querySelectorAll('.para .piece').length,"
                         " document.querySelector('.missing')?.textContent, " +
                             kFrameDoc + "?.querySelectorAll('.block').length, " + kFrameDoc +
                             "?.querySelectorAll('.w').length, " + kFrameDoc +
                             "?.querySelector('.w')?.textContent]")
                    .c_str());
    return false;
  }
  const Reading start = settle(shown_peak);
  print("long book shown at its start", start, reference, text_mib);
  std::printf("%-28s program's own extra peak RSS / text %.2f\n", "",
              mib(program_peak_kib() - program_reference) / text_mib);

  restart_peaks();
  rig.eval("manager", "(" + kFrameDoc + ".defaultView.scrollTo(0, " + kFrameDoc +
                          ".documentElement.scrollHeight), true)");
  const long long end_peak = wait_for(rig, "(() => { const p = " + kFrameDoc +
                                               ".querySelectorAll('.piece');"
                                               " return p[p.length - 1].querySelector('.w'); })()");
  if (end_peak < 0) {
    std::printf("the end of the long paragraph never showed its words\n");
    return false;
  }
  const Reading end = settle(end_peak);
  print("long book scrolled to its end", end, reference, text_mib);
  const long long highest = std::max({start.peak_rss_kib, end.peak_rss_kib, end.settled.rss_kib});
  const double ratio = mib(highest - reference.settled.rss_kib) / text_mib;
  std::printf("goal: extra memory at most 4 x the text: %s (%.2f, by peak RSS)\n",
              ratio <= 4 ? "met" : "missed", ratio);
  // What an earlier long book left behind in the web process is counted above; this is the
  // book's own.
  std::printf("%-28s extra peak over the normal book shown just before / text %.2f\n", "",
              mib(highest - just_before.settled.rss_kib) / text_mib);
  return true;
}

const std::string kPlainShown = "document.querySelector('.para-list .para .piece')?.textContent";

// Milliseconds from asking the manager for the book's page to the condition holding; -1 when it
// did not in time.
long long time_to(testing::OverlayRig& rig, const std::string& id, const std::string& condition) {
  const auto start = std::chrono::steady_clock::now();
  open_book(rig, id);
  if (wait_for(rig, condition) < 0) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Scrolls the plain text pane to this share of its height and waits for paragraphs to be drawn
// there again; the highest RSS seen, or -1.
long long scroll_plain(testing::OverlayRig& rig, double share) {
  rig.eval("manager",
           "(() => { const l = document.querySelector('.para-list');"
           " l.scrollTop = (l.scrollHeight - l.clientHeight) * " +
               std::to_string(share) + "; return true; })()");
  return wait_for(rig,
                  "(() => { const l = document.querySelector('.para-list');"
                  " const r = l.getBoundingClientRect();"
                  " const ps = [...l.querySelectorAll('.para')];"
                  " return ps.some((p) => { const b = p.getBoundingClientRect();"
                  " return b.bottom > r.top && b.top < r.bottom && p.textContent; }); })()");
}

// The chapter of millions of paragraphs: shown at the paragraph being read, then scrolled far
// and to its end; what it cost over the normal book shown just before.
bool measure_many(testing::OverlayRig& rig, const Shelf& shelf) {
  const double text_mib = static_cast<double>(kManyParas * kManyText.size()) / (1 << 20);
  std::printf("\nchapter of %zu paragraphs \"%s\": %.1f MiB of text\n", kManyParas,
              kManyText.c_str(), text_mib);
  const long long normal_ms = time_to(rig, shelf.normal_id, kWords);
  restart_peaks();
  const Reading normal = settle(0);
  print("normal book shown", normal, normal, 1);
  restart_peaks();
  const long long many_ms = time_to(rig, shelf.many_id, kPlainShown);
  if (normal_ms < 0 || many_ms < 0) {
    std::printf("a page never showed its text (normal %lld ms, many %lld ms)\n", normal_ms,
                many_ms);
    return false;
  }
  const Reading shown = settle(0);
  print("many paragraphs shown", shown, normal, text_mib);
  long long highest = std::max(shown.peak_rss_kib, shown.settled.rss_kib);
  for (const double share : {0.75, 1.0, 0.1}) {
    restart_peaks();
    const long long peak = scroll_plain(rig, share);
    if (peak < 0) {
      std::printf("scrolled to %.2f of the chapter, no paragraph was drawn\n", share);
      return false;
    }
    const Reading scrolled = settle(peak);
    char what[64];
    std::snprintf(what, sizeof what, "scrolled to %.0f%%", share * 100);
    print(what, scrolled, normal, text_mib);
    highest = std::max({highest, scrolled.peak_rss_kib, scrolled.settled.rss_kib});
  }
  const double ratio = mib(highest - normal.settled.rss_kib) / text_mib;
  std::printf("goal: extra memory at most 4 x the text: %s (%.2f, by peak RSS)\n",
              ratio <= 4 ? "met" : "missed", ratio);
  std::printf("paragraphs held by the page at the end: %s\n",
              rig.eval("manager", "document.querySelectorAll('.para-list .para').length").c_str());
  // The normal book's page opened from another book's, as the long one's was.
  const long long normal_again_ms = time_to(rig, shelf.normal_id, kWords);
  std::printf("first screen: the chapter of many paragraphs %lld ms, the normal book %lld ms\n",
              many_ms, normal_again_ms);
  std::printf("goal: first screen within a second of the normal book's: %s (%+lld ms)\n",
              normal_again_ms >= 0 && many_ms - normal_again_ms <= 1000 ? "met" : "missed",
              many_ms - normal_again_ms);
  return true;
}

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 1;
  Shelf shelf;
  testing::OverlayRig rig([&](core::CoreState& state) {
    shelf.normal_id =
        zv_core::bookshelf::add_book(state.bookshelf, normal_book(), "normal.epub")->id;
    for (const LongCase& long_case : kLongCases) {
      std::string para = long_paragraph(long_case);
      shelf.long_bytes.push_back(para.size());
      const std::string file = std::string("long-") + long_case.language + ".epub";
      shelf.long_ids.push_back(
          zv_core::bookshelf::add_book(
              state.bookshelf, book_of(long_case.name, long_case.language, {std::move(para)}), file)
              ->id);
    }
    shelf.many_id =
        zv_core::bookshelf::add_book(
            state.bookshelf, book_of("Many", "en", std::vector<std::string>(kManyParas, kManyText)),
            "many.epub")
            ->id;
  });
  const std::string normal_shown =
      kWords + " && " + kFrameDoc + ".querySelectorAll('.block').length >= 100";

  // The manager's window is made with the normal book; the chapter of many paragraphs is
  // measured first, so that what the long books leave in the web process is not counted for it.
  open_book(rig, shelf.normal_id);
  if (!testing::spin_until([&] { return rig.app().web_view("manager") != nullptr; }, 20s) ||
      wait_for(rig, normal_shown) < 0 || !measure_many(rig, shelf))
    return 1;
  Reading reference;
  for (size_t i = 0; i < std::size(kLongCases); ++i) {
    open_book(rig, shelf.normal_id);
    if (!testing::spin_until([&] { return rig.app().web_view("manager") != nullptr; }, 20s) ||
        wait_for(rig, normal_shown) < 0) {
      std::printf("the normal book's page never showed its words\n");
      return 1;
    }
    restart_peaks();
    const Reading normal = settle(0);
    if (i == 0) {
      reference = normal;
      print("normal book shown", reference, reference, 1);
    } else {
      std::printf("\n");
      print("normal book shown again", normal, reference,
            static_cast<double>(shelf.long_bytes[i - 1]) / (1 << 20));
    }
    if (!measure(rig, kLongCases[i], shelf.long_ids[i], shelf.long_bytes[i], reference, normal))
      return 1;
  }
  return 0;
}
