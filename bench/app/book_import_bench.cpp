// How long importing a book holds the core thread: the longest wait of a request posted over and
// over while a book is imported, for a book of 3,000,000 one-letter paragraphs (some 27 MB of
// XHTML) against a book of 60,000 ordinary paragraphs, in the same run. The whole import time
// is printed beside it: a core that read the book itself would stall that long. Then the same
// for opening each book for reading with its chapters not in memory (after a restart), and for
// leaving it for another book (importing an ordinary one and opening that), when the core lets
// go of the first book's text.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "books/import.hpp"
#include "books/reading.hpp"
#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "core/clock.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "epub_writer.hpp"
#include "ipc/channel.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace {

using namespace zorvane;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

zv_test::EpubBook ordinary_book() {
  zv_test::EpubBook book{"Ordinary", "en", {}};
  for (int c = 0; c < 60; ++c) {
    zv_test::EpubChapter chapter{"Chapter " + std::to_string(c + 1), {}};
    for (int p = 0; p < 1000; ++p)
      chapter.paragraphs.push_back("Paragraph " + std::to_string(p) +
                                   " tells how the reader walked through a quiet garden.");
    book.chapters.push_back(std::move(chapter));
  }
  return book;
}

zv_test::EpubBook tiny_paragraph_book() {
  zv_test::EpubBook book{"Tiny", "en", {}, true};
  for (int c = 0; c < 30; ++c)
    book.chapters.push_back(
        {"Part " + std::to_string(c + 1), std::vector<std::string>(100000, "a")});
  return book;
}

// A core thread of its own on a fresh shelf.
struct Core {
  explicit Core(const fs::path& folder) {
    auto [sender, receiver] = ipc::make_core_channel();
    tx.emplace(sender);
    core::CoreEnvironment environment{std::make_shared<core::SystemClock>(), std::nullopt,
                                      [] { return std::nullopt; }};
    state = std::make_unique<core::CoreState>(sender, folder, environment);
    conductor::connect_conductor_calls(*state);
    zv_core::bookshelf::init_bookshelf(state->bookshelf, folder);
    // As the program's loop does: the files are written by the store's own thread.
    core::write_saves_behind(*state);
    thread = std::thread([this, rx = std::move(receiver)]() mutable {
      const conductor::LoopHandlers handlers = conductor::standard_loop_handlers();
      while (!stop)
        conductor::run_pass(*state, rx, handlers);
    });
  }
  ~Core() {
    tx->post_job(ipc::Job([this](core::CoreState&) { stop = true; }));
    thread.join();
  }

  std::optional<ipc::Tx> tx;
  std::unique_ptr<core::CoreState> state;
  bool stop = false;  // core thread only
  std::thread thread;
};

struct Hold {
  double longest_wait_ms = 0;
  double whole_ms = 0;
};

// Posts `start` to the core, then one small request after another until `done` is ready; the
// longest time a request waited for the core.
Hold probe_while(Core& core, const std::function<void(core::CoreState&)>& start,
                 std::future<void>& done) {
  const auto began = Steady::now();
  core.tx->post_job(ipc::Job([start](core::CoreState& state) { start(state); }));
  Hold hold;
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    auto answered = std::make_shared<std::promise<void>>();
    auto waited = answered->get_future();
    const auto posted = Steady::now();
    core.tx->post_job(ipc::Job([answered](core::CoreState&) { answered->set_value(); }));
    waited.wait();
    hold.longest_wait_ms =
        std::max(hold.longest_wait_ms,
                 std::chrono::duration<double, std::milli>(Steady::now() - posted).count());
  }
  hold.whole_ms = std::chrono::duration<double, std::milli>(Steady::now() - began).count();
  return hold;
}

struct Round {
  Hold import;
  Hold open;
  Hold leave;
};

using BookId = std::shared_ptr<std::string>;

// Imports `bytes` on the core, then calls `then` there with the new book's id.
void import_then(core::CoreState& state, const std::string& bytes,
                 std::function<void(core::CoreState&, const BookId&)> then) {
  auto id = std::make_shared<std::string>();
  books::import_book_job(
      state, "book.epub", bytes,
      ipc::ReplySlot([&state, id, then = std::move(then)](ipc::ReplyResult result) {
        zv_core::Json* answer = result ? std::get_if<zv_core::Json>(&*result) : nullptr;
        if (!answer || (*answer)["ok"] != true) std::abort();
        *id = (*answer)["id"].get<std::string>();
        then(state, id);
      }));
}

void read_then_stop(core::CoreState& state, const std::string& id,
                    std::shared_ptr<std::promise<void>> opened) {
  books::read_book(state, id, nullptr, [opened](core::CoreState& reading, zv_core::Json answer) {
    if (answer["ok"] != true) std::abort();
    books::stop_reading(reading);
    opened->set_value();
  });
}

Round import_and_open(const std::string& bytes, const std::string& other, const fs::path& folder) {
  Core core(folder);
  Round round;
  auto imported = std::make_shared<std::promise<void>>();
  auto imported_done = imported->get_future();
  auto id = std::make_shared<std::string>();
  round.import = probe_while(
      core,
      [&bytes, imported, id](core::CoreState& state) {
        import_then(state, bytes, [imported, id](core::CoreState&, const BookId& made) {
          *id = *made;
          imported->set_value();
        });
      },
      imported_done);
  auto opened = std::make_shared<std::promise<void>>();
  auto opened_done = opened->get_future();
  round.open = probe_while(
      core,
      [opened, id](core::CoreState& state) {
        zv_core::bookshelf::keep_chapters(state.bookshelf, "", nullptr);
        read_then_stop(state, *id, opened);
      },
      opened_done);
  auto left = std::make_shared<std::promise<void>>();
  auto left_done = left->get_future();
  round.leave = probe_while(
      core,
      [&other, left](core::CoreState& state) {
        import_then(state, other, [left](core::CoreState& core_state, const BookId& made) {
          read_then_stop(core_state, *made, left);
        });
      },
      left_done);
  return round;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const std::string ordinary = zv_test::epub_of(ordinary_book());
  const std::string tiny = zv_test::epub_of(tiny_paragraph_book());
  const fs::path folder =
      fs::temp_directory_path() / ("zv-import-bench-" + std::to_string(getpid()));
  std::vector<double> stall[2], whole[2], open[2], open_whole[2], leave[2];
  for (int r = 0; r < kRounds; ++r) {
    int which = 0;
    for (const std::string* bytes : {&ordinary, &tiny}) {
      const Round round = import_and_open(*bytes, ordinary, folder / std::to_string(r * 2 + which));
      stall[which].push_back(round.import.longest_wait_ms);
      whole[which].push_back(round.import.whole_ms);
      open[which].push_back(round.open.longest_wait_ms);
      open_whole[which].push_back(round.open.whole_ms);
      leave[which].push_back(round.leave.longest_wait_ms);
      ++which;
    }
  }
  fs::remove_all(folder);
  const char* names[] = {"60,000 ordinary paragraphs", "3,000,000 one-letter paragraphs"};
  const size_t sizes[] = {ordinary.size(), tiny.size()};
  for (int i = 0; i < 2; ++i)
    std::printf(
        "%s (%.0f KB): import %.0f ms, longest core wait during it %.1f ms; open for reading "
        "%.0f ms, longest core wait during it %.1f ms; leaving it for an ordinary book, longest "
        "core wait %.1f ms\n",
        names[i], static_cast<double>(sizes[i]) / 1e3, median(whole[i]), median(stall[i]),
        median(open_whole[i]), median(open[i]), median(leave[i]));
  std::printf(
      "import: longest core wait, tiny/ordinary %.2f; whole import, tiny/ordinary %.2f "
      "(a core reading the book itself waits the whole import)\n",
      median(stall[1]) / median(stall[0]), median(whole[1]) / median(whole[0]));
  std::printf(
      "open for reading: longest core wait, tiny/ordinary %.2f; whole open, tiny/ordinary "
      "%.2f\n",
      median(open[1]) / median(open[0]), median(open_whole[1]) / median(open_whole[0]));
  std::printf("leaving it for another book: longest core wait, tiny/ordinary %.2f\n",
              median(leave[1]) / median(leave[0]));
  return 0;
}
