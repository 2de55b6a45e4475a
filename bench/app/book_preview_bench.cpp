// The reading settings' preview on the manager's book page, through the real program, for a
// chapter of one paragraph of 4 million characters (UTF-16 units) against a normal chapter of six
// 1,000-character paragraphs, taking turns in the same run: the time from a click on the tab
// "阅读设置" until the preview's first segment is laid out, the time the page takes to cut the
// preview's segments of the chapter as it holds it (the work of the first show and of a change of
// the segment length), and what both added to the web processes' peak memory. The long chapters:
// English sentences, Chinese without a single mark (one sentence and one clause as far as it goes),
// and a run of exclamation marks. Goal: each long chapter's preview within 2 times the normal
// one's, and no copy of the long paragraph. Run it on a display: scripts/with-display
// build/bench/bench_book_preview_bench

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../core/proc_memory.hpp"
#include "../core/rounds.hpp"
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

constexpr size_t kLongUnits = 4'000'000;
constexpr int kClicks = 20;
constexpr int kCuts = 200;

const std::string kSentence =
    "The reader walked slowly through a quiet garden while rain fell on old stones. ";

// A book of one chapter; `opening` starts its first paragraph, so that its preview can be told
// from the others' and from the samples.
struct Case {
  const char* name;
  const char* language;
  std::string opening;
  std::vector<std::string> paras;
};

// `text` again and again after the opening, cut after the last whole character within `units`.
std::string repeated(const std::string& opening, const std::string& text, size_t units) {
  std::string para = opening;
  size_t have = zv_core::text::utf16_length(para);
  const size_t each = zv_core::text::utf16_length(text);
  for (; have + each <= units; have += each)
    para += text;
  para.append(zv_core::text::cut_utf16(text, units - have));
  return para;
}

std::vector<Case> cases() {
  std::string chinese = "长篇";
  for (uint32_t i = 0; i + 2 < kLongUnits; ++i)
    zv_core::text::append_utf8(chinese, 0x4E00 + (i * 7919) % 0x5000);
  std::vector<Case> out;
  out.push_back({"normal: six 1,000-character paragraphs", "en", "Normalbook ",
                 std::vector<std::string>(6, repeated("Normalbook ", kSentence, 1000))});
  out.push_back(
      {"English sentences", "en", "Longbook ", {repeated("Longbook ", kSentence, kLongUnits)}});
  out.push_back({"Chinese without a mark", "zh", "长篇", {std::move(chinese)}});
  out.push_back(
      {"a run of exclamation marks", "en", "Marks!!", {repeated("Marks", "!", kLongUnits)}});
  return out;
}

zv_core::epub::ParsedBook book_of(const Case& c) {
  zv_core::epub::ParsedBook book;
  book.title = c.name;
  book.language = c.language;
  zv_core::book_text::BookChapter chapter;
  chapter.title = "Chapter 1";
  for (const std::string& para : c.paras)
    chapter.paras.push_back(para);
  book.chapters.push_back(std::move(chapter));
  return book;
}

long long web_kib(const char* field) {
  long long kib = 0;
  for (pid_t pid : testing::web_processes())
    kib += zv_bench::proc_kib("/proc/" + std::to_string(pid) + "/status", {field}).value_or(0);
  return kib;
}

void restart_peaks() {
  for (pid_t pid : testing::web_processes())
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

const char* const kTrack = "document.querySelector('.band-preview .book-track')";

// The mean milliseconds of kClicks clicks from the text tab to the settings tab, each until the
// preview's first segment is laid out (the page's clock counts whole milliseconds).
const std::string kClickRounds = std::string(R"((() => {
  const tabs = [...document.querySelectorAll('.tab')];
  const text = tabs.find((b) => b.textContent === '正文');
  const settings = tabs.find((b) => b.textContent === '阅读设置');
  let total = 0;
  for (let i = 0; i < )") + std::to_string(kClicks) +
                                 R"(; i += 1) {
    text.click();
    const start = performance.now();
    settings.click();
    )" + kTrack + R"(.firstElementChild.getBoundingClientRect();
    total += performance.now() - start;
  }
  return total / )" + std::to_string(kClicks) +
                                 R"(;
})())";

// The mean milliseconds of kCuts cuts of the preview's segments from the chapter as the page
// holds it (fetched part by part, a long paragraph kept in its parts): the work of a restart whose
// segments are not cut yet, as after a change of the segment length. A cut takes less than the
// page clock's whole millisecond, so the cuts are timed together.
std::string cut_rounds(const std::string& id, const std::string& lang) {
  return R"((async () => {
  const { previewTexts } = await import(new URL('./book-preview.js', location.href));
  const { paragraphText } = await import(new URL('../shared/text-pieces.js', location.href));
  const paras = [];
  let from = [0, 0];
  let part;
  do {
    part = await window.api.getBookChapter(')" +
         id + R"(', 0, from);
    part.paras.forEach((text, i) => {
      if (i === 0 && from[1] > 0 && paras.length > 0) paras[paras.length - 1].push(text);
      else paras.push([text]);
    });
    from = part.next;
  } while (Array.isArray(from));
  const chapter = { paras: paras.map(paragraphText), heads: part.heads };
  const start = performance.now();
  for (let i = 0; i < )" +
         std::to_string(kCuts) + R"(; i += 1) previewTexts(chapter, 0, 32, ')" + lang + R"(');
  return (performance.now() - start) / )" +
         std::to_string(kCuts) + R"(;
})())";
}

struct Shown {
  double click_ms = -1;
  double cut_ms = -1;
  double extra_peak_mib = 0;
};

// Opens the book's page, shows its settings until the preview holds the book's own text, then
// times the clicks and the cuts.
Shown measure(testing::OverlayRig& rig, const std::string& id, const Case& c) {
  rig.on_core([&id](core::CoreState& state) {
    manager::open_window(state, "book:" + id);
    return 0;
  });
  const std::string settings_tab =
      "[...document.querySelectorAll('.tab')].find((b) => b.textContent === '阅读设置')";
  const std::string own_text = std::string(kTrack) + "?.textContent.includes('" + c.opening + "')";
  const bool shown = testing::spin_until(
      [&] {
        if (!rig.app().web_view("manager")) return false;
        rig.eval("manager", "(" + settings_tab + "?.click(), true)");
        return rig.eval("manager", "!!(" + own_text + ")") == "true";
      },
      120s);
  if (!shown) return {};
  testing::spin_for(500ms);
  const long long before = web_kib("VmRSS:");
  restart_peaks();
  Shown result;
  result.click_ms = std::stod(rig.eval("manager", kClickRounds));
  result.cut_ms = std::stod(rig.eval("manager", cut_rounds(id, c.language)));
  result.extra_peak_mib = static_cast<double>(web_kib("VmHWM:") - before) / 1024;
  return result;
}

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 1;
  const std::vector<Case> all = cases();
  std::vector<std::string> ids;
  testing::OverlayRig rig([&](core::CoreState& state) {
    for (const Case& c : all)
      ids.push_back(zv_core::bookshelf::add_book(state.bookshelf, book_of(c),
                                                 std::string(c.language) + c.opening + ".epub")
                        ->id);
  });
  rig.on_core([](core::CoreState&) { return 0; });
  const int rounds = zv_bench::bench_rounds(5);
  std::printf("load average at the start: %s\n", zv_bench::load_average().c_str());
  for (size_t i = 1; i < all.size(); ++i) {
    std::printf("\n%s (%zu UTF-16 units) against the %s\n", all[i].name, kLongUnits, all[0].name);
    std::vector<double> long_cuts, normal_cuts, cut_ratios, peaks;
    bool failed = false;
    const auto shown = [&](size_t book) {
      const Shown s = measure(rig, ids[book], all[book]);
      failed = failed || s.click_ms < 0;
      return s;
    };
    // The click (a restart that shows segments already cut) takes turns with the normal book;
    // each measurement also cuts the segments afresh, which is printed after.
    zv_bench::compare_rounds(rounds,
                             {"long click ms", "ms",
                              [&] {
                                const Shown s = shown(i);
                                long_cuts.push_back(s.cut_ms);
                                peaks.push_back(s.extra_peak_mib);
                                return s.click_ms;
                              }},
                             {"normal click ms", "ms", [&] {
                                const Shown s = shown(0);
                                normal_cuts.push_back(s.cut_ms);
                                cut_ratios.push_back(long_cuts.back() / s.cut_ms);
                                return s.click_ms;
                              }});
    if (failed) std::printf("a preview never showed the book's own text\n");
    zv_bench::print_spread("long cut ms", long_cuts, "ms");
    zv_bench::print_spread("normal cut ms", normal_cuts, "ms");
    zv_bench::print_spread("cut ratio", cut_ratios, "");
    zv_bench::print_spread("extra web peak RSS during clicks and cuts", peaks, "MiB");
  }
  std::printf("\nload average at the end: %s\n", zv_bench::load_average().c_str());
  return 0;
}
