// A book read in the real program: dropped on the manager page, put on the shelf with its
// chapters file, scrolled in the reading band with the display kept awake, its place written to
// books.json a few seconds after it changes, and found again after a restart; the pointer
// rests on the band and travels into the lookup popup it opened; the paused band names its
// shortcut as the keyboard's layout prints it.

#include "epub_writer.hpp"
#include "keyboard_layout.hpp"
#include "platform/panels.hpp"
#include "reading_program.hpp"
// Xlib last: its macros clash with names in the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "zv_core/base/json_writer.hpp"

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
                     "import answered " + zv_core::json::to_compact(result)))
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
                "chapters file: " + zv_core::json::to_compact(*chapters));

  const auto asked = Clock::now();
  const Json opened = program.manager("api.readBook(" + zv_core::json::to_compact(Json(id)) +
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
              passed_without_complaints());
}

// The band's rectangle on the screen, from its page and its window's frame.
std::optional<mac::ScreenRect> band_on_screen(ProgramScript& program) {
  const Json box = program.band(
      "(() => { const b = document.querySelector('.book.is-on').getBoundingClientRect();"
      " return {x: b.left, y: b.top, width: b.width, height: b.height}; })()");
  const auto frame = mac::read_window_frame(program.app(), program.band_label());
  if (!box.is_object() || !frame) return std::nullopt;
  return mac::ScreenRect{frame->x + box["x"].get<double>(), frame->y + box["y"].get<double>(),
                         box["width"].get<double>(), box["height"].get<double>()};
}

void move_pointer(double x, double y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
  XFlush(display);
}

// The pointer travels as a hand moves it, a few points at a time.
void glide_pointer(std::pair<double, double> from, std::pair<double, double> to) {
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i)
    move_pointer(from.first + (to.first - from.first) * i / kSteps,
                 from.second + (to.second - from.second) * i / kSteps);
}

bool popup_mapped(ProgramScript& program) {
  GtkWidget* window = program.app().gtk_window("lookup");
  return window != nullptr && gtk_widget_get_mapped(window);
}

double first_item_left(ProgramScript& program) {
  const Json left =
      program.band("document.querySelector('.book-track .book-item').getBoundingClientRect().left");
  return left.is_number() ? left.get<double>() : -1;
}

// While the popup shows, the pointer leaves the band for it: the popup stays and the band stays
// still; back over the band the popup keeps its text; away from both, the popup's own watch
// closes it and the band scrolls on.
void carry_the_pointer_into_the_popup(ProgramScript& program) {
  program.manager("api.updateSettings({hover: true, bookIdleMin: 0, bookRate: 400})");
  const std::string id = import_dropped(program, zv_test::epub_of(small_book()), "harbour.epub");
  if (id.empty()) return;
  program.manager("api.readBook(" + zv_core::json::to_compact(Json(id)) + ")");
  if (!program.band_on()) return;
  if (!program.check(program.band_wait("(() => { const el = document.querySelector("
                                       "'.book-track .book-item'); return el &&"
                                       " el.getBoundingClientRect().right < innerWidth - 80; })()",
                                       20s),
                     "no segment scrolled into the band"))
    return;
  // A web process can take longer than the popup's 6 s to start on a busy machine; this test is
  // about where the pointer goes, so the popup waits for its page as long as the test does.
  program.on_core([](core::CoreState& state) { return state.lookup.load_timeout_ms = 60000; });
  const auto band = band_on_screen(program);
  if (!program.check(band.has_value(), "the band has no place on the screen")) return;
  const std::pair<double, double> on_band{band->x + band->width / 2, band->y + band->height / 2};
  move_pointer(on_band.first, on_band.second);
  if (!program.check(spin_until([&] { return popup_mapped(program); }, 60s),
                     "resting on the band opened no popup"))
    return;
  std::optional<mac::ScreenRect> popup;
  program.check(spin_until(
                    [&] {
                      popup = mac::read_window_frame(program.app(), "lookup");
                      return popup && program.on_core([](core::CoreState& state) {
                        return state.lookup.shown;
                      });
                    },
                    20s),
                "the popup was never placed");
  if (!popup) return;
  const auto requests = [&] {
    return program.on_core([](core::CoreState& state) { return state.lookup.request_counter; });
  };
  const uint64_t asked = requests();
  const double still_at = first_item_left(program);

  const std::pair<double, double> in_popup{popup->x + popup->width / 2,
                                           popup->y + popup->height / 2};
  glide_pointer(on_band, in_popup);
  const auto released = [&] {
    return program.on_core([](core::CoreState& state) { return !state.lookup.band_held; });
  };
  program.check(spin_until(released, 20s), "the band was still held with the pointer in the popup");
  // Longer than the popup's watch gives a pointer away from it.
  const int64_t released_at =
      program.on_core([](core::CoreState& state) { return state.clock->epoch_ms(); });
  bool stayed = true;
  spin_until([&] {
    stayed = stayed && popup_mapped(program);
    return !stayed || program.on_core([&](core::CoreState& state) {
      return state.clock->epoch_ms() >= released_at + 1000;
    });
  });
  program.check(stayed, "the popup closed while the pointer was in it");
  program.screenshot("pointer-in-lookup-popup");
  program.check(std::abs(first_item_left(program) - still_at) < 1,
                "the band scrolled on while the popup showed");

  glide_pointer(in_popup, on_band);
  program.check(
      spin_until(
          [&] {
            return program.on_core([](core::CoreState& state) { return state.lookup.band_held; });
          },
          20s),
      "the band was not held again");
  glide_pointer(on_band, in_popup);
  program.check(spin_until(released, 20s), "the band was not let go again");
  program.check(popup_mapped(program), "back on the band, the popup closed");
  program.check(requests() == asked,
                "back on the band, the popup was asked to show its text again");

  glide_pointer(in_popup, {popup->x - 6, 2});
  program.check(spin_until([&] { return !popup_mapped(program); }, 10s),
                "the popup stayed after the pointer left it");
  program.check(program.on_core([](core::CoreState& state) { return !state.lookup.shown; }),
                "the core still takes the popup as shown");
  program.check(program.band_wait("document.querySelector('.book-track .book-item')"
                                  ".getBoundingClientRect().left < " +
                                      std::to_string(still_at - 40),
                                  10s),
                "the band did not scroll on after the popup closed");
}

TEST(ReadingProgramDeathTest, ThePointerCarriedIntoTheLookupPopupKeepsItAndTheBandStill) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedHome home;
  EXPECT_EXIT(run_program_with(home.path(), carry_the_pointer_into_the_popup),
              ::testing::ExitedWithCode(0), passed_without_complaints());
}

// A shortcut names its key by the key's US place; a German layout prints Z on the key at Y's
// place. The paused band's hint names the key as the layout in use prints it, and names it anew
// when the user switches layouts while the hint shows.
void pause_and_switch_layouts(ProgramScript& program) {
  program.manager(
      "api.updateSettings({hover: false, bookIdleMin: 0, shortcutBookToggle: 'Control+Alt+Y'})");
  const std::string id = import_dropped(program, zv_test::epub_of(small_book()), "harbour.epub");
  if (id.empty()) return;
  const Json opened = program.manager("api.readBook(" + zv_core::json::to_compact(Json(id)) + ")");
  program.check(opened == Json{{"ok", true}}, "readBook answered " + opened.dump());
  if (!program.band_on()) return;
  const Json paused = program.manager("api.readerControl('toggle')");
  program.check(paused == Json{{"ok", true}}, "pausing answered " + paused.dump());
  const std::pair<const char*, const char*> layouts[] = {{"us", "Y"}, {"de", "Z"}, {"us", "Y"}};
  for (const auto& [layout, label] : layouts) {
    if (!program.check(KeyboardLayout::set(layout), std::string("no layout ") + layout)) return;
    const std::string hint = std::string("已暂停 · 按 Ctrl+Alt+") + label + " 继续";
    const bool shown =
        program.band_wait("document.querySelector('.book-hint.is-on')?.textContent === " +
                              zv_core::json::to_compact(Json(hint)),
                          10s);
    program.check(shown,
                  std::string("on ") + layout + " the hint is not \"" + hint + "\" but " +
                      program.band("document.querySelector('.book-hint').textContent").dump());
  }
}

TEST(ReadingProgramDeathTest, ThePausedBandNamesItsShortcutAsTheLayoutInUsePrintsIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const KeyboardLayout layouts;
  SharedHome home;
  EXPECT_EXIT(run_program_with(home.path(), pause_and_switch_layouts), ::testing::ExitedWithCode(0),
              passed_without_complaints());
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
  const Json opened = program.manager("api.readBook(" + zv_core::json::to_compact(Json(id)) + ")");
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
              ::testing::ExitedWithCode(0), passed_without_complaints());
  EXPECT_EXIT(run_program_with(home.path(), resume_after_restart), ::testing::ExitedWithCode(0),
              passed_without_complaints());
}

}  // namespace
}  // namespace zorvane::testing
