// A book read in the real program: dropped on the manager page, put on the shelf with its
// chapters file, scrolled in the reading band with the display kept awake, its place written to
// books.json a few seconds after it changes, and found again after a restart.

#include "epub_writer.hpp"
#include "reading_program.hpp"

namespace zorvane::testing {
namespace {

using Clock = std::chrono::system_clock;

// Two chapters of plain English paragraphs.
zv_test::EpubBook small_book() {
  return {"The Harbour",
          "en",
          {{"Morning",
            {"The harbour woke slowly under a pale sky.",
             "Fishermen carried their nets down to the boats and spoke little.",
             "By the time the sun cleared the hills the first boats were already far out."}},
           {"Evening",
            {"The boats came back one by one with the tide.",
             "Lamps were lit along the quay and the market stalls were packed away.",
             "Nobody hurried, because the sea would be there again tomorrow."}}}};
}

// Drops the book on the manager page and waits until books.json holds it; its id, or empty.
std::string import_dropped(ProgramScript& program, const std::string& bytes,
                           const std::string& name) {
  Json result = program.manager(drop_book_expression(bytes, name));
  if (!program.check(result.is_object() && result["ok"] == true && result["id"].is_string(),
                     "import answered " + zv_core::store::to_compact(result)))
    return {};
  const std::string id = result["id"];
  program.check(
      program.wait_for_change(
          program.data(), [&] { return !stored_book(program.data(), id).is_null(); }, 20s),
      "books.json never listed the imported book");
  return id;
}

void read_a_dropped_book(ProgramScript& program) {
  const zv_test::EpubBook book = small_book();
  program.manager("api.updateSettings({hover: false, bookIdleMin: 0, bookRate: 400})");
  const std::string id = import_dropped(program, zv_test::epub_of(book), "harbour.epub");
  if (id.empty()) return;

  const auto chapters = zv_core::store::load_json(program.data() / "books" / (id + ".json"));
  if (!program.check(chapters.has_value(), "no chapters file for the book")) return;
  program.check((*chapters)["chapters"].size() == 2 &&
                    (*chapters)["chapters"][1]["paras"][2] == book.chapters[1].paragraphs[1],
                "chapters file: " + zv_core::store::to_compact(*chapters));

  const auto asked = Clock::now();
  const Json opened = program.manager("api.readBook(" + zv_core::store::to_compact(Json(id)) +
                                      ", {ch: 1, para: 0, seg: 0})");
  program.check(opened == Json{{"ok", true}}, "readBook answered " + opened.dump());
  if (!program.band_on()) return;
  program.check(program.band_wait("document.querySelector('.book-track .book-item')", 10s),
                "no segment reached the band");
  Json first = program.band(kFirstBandItem);
  program.check(first.is_object() && first["text"] == book.chapters[1].title,
                "the band began with " + first.dump());

  program.check(
      program.band_wait("(() => { const el = document.querySelector('.book-track .book-item');"
                        " const x = el.getBoundingClientRect().left;"
                        " window.__startX = window.__startX ?? x; return x < window.__startX - 40;"
                        " })()",
                        10s),
      "the segment does not scroll");
  program.check(spin_until(
                    [&] {
                      const auto calls = program.screen_saver().calls();
                      return !calls.empty() && calls[0] == "Inhibit Zorvane Zorvane 正在读书";
                    },
                    10s),
                "the screen saver was not inhibited while the book plays");

  // The new place goes to disk with the deferred save, about 3 s after readBook moved it.
  const fs::path books = program.data() / "books.json";
  const bool saved = program.wait_for_change(
      program.data(),
      [&] {
        Json record = stored_book(program.data(), id);
        return record.is_object() && record["readAt"] != 0;
      },
      20s);
  Json record = stored_book(program.data(), id);
  const auto delay = std::chrono::duration<double>(modified_at(books) - asked).count();
  program.check(
      saved && record.is_object() && record["pos"] == Json{{"ch", 1}, {"para", 0}, {"seg", 0}},
      "the new position was not saved: " + record.dump());
  program.check(delay >= 2.95 && delay <= 6.0,
                "the position was saved " + std::to_string(delay) + " s after it changed");

  // Taken seconds after the band came on: under load the compositor shows frames late.
  program.screenshot("reading-band");
  const Json paused = program.manager("api.readerControl('toggle')");
  program.check(paused == Json{{"ok", true}}, "pausing answered " + paused.dump());
  program.check(spin_until(
                    [&] {
                      return program.screen_saver().calls() ==
                             std::vector<std::string>{"Inhibit Zorvane Zorvane 正在读书",
                                                      "UnInhibit 42"};
                    },
                    10s),
                "the screen saver was not released when the book paused");
  program.check(program.band_wait("document.querySelector('.book-hint.is-on').textContent"
                                  ".startsWith('已暂停')",
                                  10s),
                "the paused band shows no pause hint");
}

TEST(ReadingProgramDeathTest, ADroppedBookScrollsKeepsTheDisplayAwakeAndSavesItsPlace) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedHome home;
  EXPECT_EXIT(run_program_with(home.path(), read_a_dropped_book), ::testing::ExitedWithCode(0),
              kScriptPassed);
}

std::string pandoc_book() {
  return zv_test::read_file(fs::path(ZV_SOURCE_DIR) / "tests/fixtures/books/two-speeches.epub");
}

// The first run reads until the band has moved past the first segment and that place is on
// disk; the quit then writes where the band stands.
void read_until_the_place_moves(ProgramScript& program) {
  program.manager("api.updateSettings({hover: false, bookIdleMin: 0, bookRate: 900})");
  const std::string id = import_dropped(program, pandoc_book(), "two-speeches.epub");
  if (id.empty()) return;
  const Json opened = program.manager("api.readBook(" + zv_core::store::to_compact(Json(id)) + ")");
  program.check(opened == Json{{"ok", true}}, "readBook answered " + opened.dump());
  if (!program.band_on()) return;
  program.check(program.band_wait("document.querySelector('.book-track .book-item')", 10s),
                "no segment reached the band");
  Json first = program.band(kFirstBandItem);
  if (!program.check(first.is_object(), "no first segment")) return;
  program.check(program.band_wait("!document.querySelector('.book-item[data-seq=\"" +
                                      std::to_string(first["seq"].get<int>()) + "\"]')",
                                  15s),
                "the first segment never scrolled out");
  program.check(
      program.wait_for_change(
          program.data(),
          [&] {
            Json record = stored_book(program.data(), id);
            return record.is_object() && record["pos"] != Json{{"ch", 0}, {"para", 0}, {"seg", 0}};
          },
          20s),
      "the place never moved on disk");
}

// The second run finds the book at its place: toggling reading shows that segment first.
void resume_after_restart(ProgramScript& program) {
  const auto file = zv_core::store::load_json(program.data() / "books.json");
  if (!program.check(file && (*file)["books"].size() == 1, "books.json lost the book")) return;
  Json record = (*file)["books"][0];
  program.check(record["pos"] != Json{{"ch", 0}, {"para", 0}, {"seg", 0}},
                "the place was not kept: " + record.dump());
  const std::string expected = segment_at(program.data(), record, record["pos"]);
  const Json toggled = program.manager("api.readerControl('toggle')");
  program.check(toggled == Json{{"ok", true}}, "toggle answered " + toggled.dump());
  if (!program.band_on()) return;
  program.check(program.band_wait("document.querySelector('.book-track .book-item')", 10s),
                "no segment reached the band");
  Json first = program.band(kFirstBandItem);
  program.check(!expected.empty() && first.is_object() && first["text"] == expected,
                "the band resumed with " + first.dump() + " instead of " + expected);
  Json status = program.manager("api.getState().then((s) => s.reading)");
  program.check(status.is_object() && status["pos"] == record["pos"],
                "the reading status stands at " + status.dump());
}

TEST(ReadingProgramDeathTest, APandocBookResumesAtItsPlaceAfterARestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedHome home;
  EXPECT_EXIT(run_program_with(home.path(), read_until_the_place_moves),
              ::testing::ExitedWithCode(0), kScriptPassed);
  EXPECT_EXIT(run_program_with(home.path(), resume_after_restart), ::testing::ExitedWithCode(0),
              kScriptPassed);
}

}  // namespace
}  // namespace zorvane::testing
