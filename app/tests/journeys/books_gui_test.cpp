// Books: the user imports one book as an EPUB file and another as an unpacked folder through the
// manager's book menu and the file chooser, starts reading with the global shortcut, rests the
// pointer on the reading band and carries it into the lookup popup that opens, clicks a word,
// reads the explanation of the program's gateway (a fake one on the loopback, which the journeys'
// build of the program calls) and saves the word. The book's word deck is then in the library and
// in the manager's side bar, the word is tinted, and the band scrolls on once the pointer leaves.

#include "epub_writer.hpp"
#include "fake_http.hpp"
#include "journey.hpp"
#include "manager_pages.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kPopupTitle = "Zorvane 查词";

zv_test::EpubBook english_book(const std::string& title, const std::string& chapter) {
  return {title,
          "en",
          {{chapter,
            {"The harbour woke slowly under a pale sky and the gulls cried over the water",
             "Fishermen carried their nets down to the boats and spoke little to each other",
             "By the time the sun cleared the hills the first boats were already far out"}}}};
}

// The gateway explains whatever word it is asked about; the word is the last line of the
// request's message.
std::string gateway_answer() {
  const Json answer = {{"partOfSpeech", "名词"},
                       {"meaning", "测试网关的释义"},
                       {"explanation", "这是测试网关给出的解释，说明这个词在句中的意思。"},
                       {"sentenceTranslation", "测试网关的整句翻译。"}};
  const Json body = {{"text", answer.dump()}, {"provider", "fake"}, {"model", "m"}};
  return FakeHttpServer::response(200, body.dump(), "Content-Type: application/json\r\n");
}

std::string asked_term(const FakeHttpServer::Request& request) {
  const auto body = zv_core::json::parse_json(request.body);
  if (!body || !body->contains("messages")) return {};
  const std::string message = (*body)["messages"][0].value("content", "");
  const std::string marker = "用户选中的内容：";
  const size_t at = message.rfind(marker);
  return at == std::string::npos ? std::string() : message.substr(at + marker.size());
}

struct MenuSpots {
  std::pair<int, int> plus;
  std::pair<int, int> file_item;
  std::pair<int, int> folder_item;
};

// Where the books' "+" and the two items of its menu are in a manager window of this size, as
// the engine lays out the page with the display's fonts: one deck with no cards, so none has
// flown today.
MenuSpots book_menu_spots(int width, int height) {
  ManagerPage twin;
  EXPECT_TRUE(twin.open(
      {{"decks", {{{"id", "d"}, {"size", 0}}}}, {"today", {{"shown", 0}, {"familiar", 0}}}}, width,
      height));
  twin.value(
      "(document.querySelectorAll('.side-section')[1].querySelector('button').click(), "
      "true)");
  EXPECT_TRUE(twin.wait_for("document.querySelectorAll('.menu .menu-item').length === 2"));
  const auto at = twin.centres_of(
      "[document.querySelectorAll('.side-section')[1].querySelector('button'),"
      " ...document.querySelectorAll('.menu .menu-item')]");
  EXPECT_EQ(at.size(), 3u);
  return {at[0], at[1], at[2]};
}

size_t book_count(const Json& books) {
  return books.contains("books") ? books["books"].size() : 0;
}

// Colours of the band and of the popup in the band's dark theme, as the compositor shows them.
bool band_ground(int r, int g, int b) {
  return r < 50 && g < 50 && b < 55;
}
bool band_letter(int r, int g, int b) {
  return r > 200 && g > 200 && b > 200;
}
bool popup_letter(int r, int g, int b) {
  return r > 215 && g > 215 && b > 215;
}
bool near(int r, int g, int b, int rr, int gg, int bb, int within) {
  return std::abs(r - rr) <= within && std::abs(g - gg) <= within && std::abs(b - bb) <= within;
}
bool popup_ground(int r, int g, int b) {
  return near(r, g, b, 0x1d, 0x1d, 0x20, 2);
}
bool card_ground(int r, int g, int b) {
  return near(r, g, b, 0x29, 0x29, 0x2e, 2);
}
// The saved words' tint over the page's ground.
bool saved_tint(int r, int g, int b) {
  return near(r, g, b, 88, 75, 44, 8);
}

struct CardButtons {
  std::pair<int, int> star;
  std::pair<int, int> close;
  bool operator==(const CardButtons&) const = default;
};

class Books : public Journey {
 protected:
  // The band along the screen's lower part: its ground at the screen's left edge, where the
  // band's text fades out.
  std::optional<ScreenRect> find_band(XUser& user) {
    const ScreenRect screen = user.screen();
    const int half = screen.height / 2;
    const auto top = user.find_pixel({4, half, 1, half}, band_ground);
    if (!top) return std::nullopt;
    const auto below = user.find_pixel({4, top->second, 1, screen.height - top->second},
                                       [](int r, int g, int b) { return !band_ground(r, g, b); });
    const int bottom = below ? below->second : screen.height;
    return ScreenRect{0, top->second, screen.width, bottom - top->second};
  }

  // The first letter of the band's text, row by row: it stands still only while the band does.
  std::optional<std::pair<int, int>> band_text(XUser& user, const ScreenRect& band) {
    return user.find_pixel({band.width / 10, band.y, band.width * 8 / 10, band.height},
                           band_letter);
  }

  // The card's star and close button: in its top row, the star is the mark left of the close
  // button, both in the page's muted colour on the card's ground. Nothing until the explanation
  // has filled the card.
  std::optional<CardButtons> find_card_buttons(XUser& user, const ScreenRect& popup) {
    // The first row of the card's ground across the popup: an edge of a letter may have its
    // colour, but not at three places of one row.
    std::optional<std::pair<int, int>> card_top;
    for (int y = popup.y; y < popup.y + popup.height && !card_top; ++y) {
      const auto ground_at = [&](int x) {
        return user.find_pixel({x, y, 1, 1}, card_ground).has_value();
      };
      if (ground_at(popup.x + 24) && ground_at(popup.x + popup.width / 2) &&
          ground_at(popup.x + popup.width - 24))
        card_top = std::pair(popup.x + 24, y);
    }
    if (!card_top) return std::nullopt;
    // The card's right edge: the last pixel of its ground on a row inside it.
    const int row = card_top->second + 4;
    std::optional<std::pair<int, int>> right;
    for (int x = popup.x + popup.width - 1; x > card_top->first && !right; --x)
      right = user.find_pixel({x, row, 1, 1}, card_ground);
    if (!right) return std::nullopt;
    // Columns with a mark in the top row, from the right: the close button first, then the star.
    const int top_row = card_top->second + 6;
    const int rows = 28;
    std::vector<std::pair<int, int>> marks;  // runs of marked columns: first and last x
    for (int x = right->first - 2; x > right->first - 160; --x) {
      const bool marked = user.find_pixel({x, top_row, 1, rows},
                                          [](int r, int g, int b) { return !card_ground(r, g, b); })
                              .has_value();
      if (!marked) continue;
      if (!marks.empty() && marks.back().first - x <= 3)
        marks.back().first = x;
      else
        marks.push_back({x, x});
    }
    if (marks.size() < 2) return std::nullopt;
    const auto centre = [&](std::pair<int, int> columns) -> std::optional<std::pair<int, int>> {
      const int x = (columns.first + columns.second) / 2;
      const auto mark = user.find_pixel({x - 3, top_row, 7, rows},
                                        [](int r, int g, int b) { return !card_ground(r, g, b); });
      if (!mark) return std::nullopt;
      return std::pair(x, mark->second + 2);
    };
    const auto star = centre(marks[1]);
    const auto close = centre(marks[0]);
    if (!star || !close) return std::nullopt;
    return CardButtons{*star, *close};
  }
};

TEST_F(Books, AWordOfTheBandExplainedInThePopupIsSavedToTheBooksDeck) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  TlsIdentity identity(ZV_JOURNEY_GATEWAY_CA);
  FakeHttpServer gateway([](const auto&) { return gateway_answer(); }, &identity,
                         ZV_JOURNEY_GATEWAY_PORT);
  ASSERT_TRUE(gateway.listening()) << "the journeys' gateway port is taken";

  // Paths the user types: short, and no name a prefix of another.
  const fs::path files = fs::path("/tmp") / ("zv-books-" + std::to_string(getpid()));
  fs::create_directories(files);
  zv_test::write_file(files / "harbour.epub",
                      zv_test::epub_of(english_book("The Harbour", "Morning")));
  const fs::path unpacked = files / "lighthouse";
  for (const zv_test::EpubFile& file :
       zv_test::epub_files(english_book("The Lighthouse", "Dusk"))) {
    fs::create_directories((unpacked / file.name).parent_path());
    zv_test::write_file(unpacked / file.name, file.text);
  }

  // A deck with no cards: a card in flight when reading starts flies on across the band, and its
  // detail card could open under the pointer on its way to the popup.
  write_library(data(), {{"en-US", {}}});
  zv_test::write_file(data() / "settings.json",
                      R"({"hover": true, "bookIdleMin": 0, "bookRate": 400})");
  start_journey_build({"--reopen-manager=decks"});
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
  const ScreenRect manager = *user.shown_window(kManagerTitle);
  const MenuSpots spots = book_menu_spots(manager.width, manager.height);
  // The twin, titled as the manager, is gone from the server before the manager is looked up.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(wait_manager_drawn(user, manager, 60s)) << "the manager's page did not draw";
  step("manager");

  const auto click_in_manager = [&](std::pair<int, int> at) {
    user.shown_window(kManagerTitle);
    user.focus_found();
    user.click_at(manager.x + at.first, manager.y + at.second);
  };
  // A folder is chosen as a keyboard user chooses one: its path with a "/" opens it, and Return
  // in the empty entry then chooses the open folder.
  const auto import_through_menu = [&](std::pair<int, int> item, const std::string& chooser,
                                       const std::string& typed, size_t books) {
    SCOPED_TRACE(chooser);
    click_in_manager(spots.plus);
    click_in_manager(item);
    ASSERT_TRUE(user.wait_shown(chooser, 30s)) << "no file chooser";
    const ScreenRect shown = *user.shown_window(chooser);
    ASSERT_TRUE(paste_path_into_chooser(user, shown, typed)) << "the chooser did not take the path";
    step("chooser");
    user.press({XK_Return});
    if (typed.ends_with('/')) user.press({XK_Return});
    ASSERT_TRUE(user.wait_hidden(chooser, 30s)) << "the chooser stayed";
    EXPECT_TRUE(wait_for_data([&] { return book_count(data_file("books.json")) == books; }))
        << data_file("books.json");
    step("imported");
  };
  import_through_menu(spots.file_item, "导入 EPUB 电子书", (files / "harbour.epub").string(), 1);
  import_through_menu(spots.folder_item, "导入解压的 EPUB 文件夹", unpacked.string() + "/", 2);
  ASSERT_EQ(book_count(data_file("books.json")), 2u);

  user.focus_another_program();
  user.press({XK_Control_L, XK_Alt_L, XK_r});
  std::optional<ScreenRect> band;
  std::optional<std::pair<int, int>> letter;
  ASSERT_TRUE(user.wait_until(
      [&] { return (band = find_band(user)) && (letter = band_text(user, *band)); }, 60s))
      << "the shortcut started no reading band";
  step("reading");

  // The pointer rests on a letter of the band: the band holds and the popup opens above it.
  user.move_to(letter->first, letter->second);
  ASSERT_TRUE(user.wait_shown(kPopupTitle, 60s)) << "resting on the band opened no popup";
  ScreenRect popup = *user.shown_window(kPopupTitle);
  std::optional<std::pair<int, int>> word;
  ASSERT_TRUE(user.wait_until(
      [&] {
        popup = *user.shown_window(kPopupTitle);
        // Until its page has drawn, the window shows the light ground of an empty one.
        return user.find_pixel(popup, popup_ground) &&
               (word = user.find_pixel(popup, popup_letter)).has_value();
      },
      60s))
      << "the popup shows no text";
  step("popup");

  // Up into the popup, a few points at a time as a hand moves, and a click on a word.
  const std::pair<int, int> from{letter->first, letter->second};
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i)
    user.move_to(from.first + (word->first - from.first) * i / kSteps,
                 from.second + (word->second - from.second) * i / kSteps);
  ASSERT_TRUE(user.shown_window(kPopupTitle)) << "the popup closed on the way into it";
  user.click_at(word->first, word->second);
  ASSERT_TRUE(gateway.wait_for_requests(1, 60s)) << "the word was not explained";
  const std::string term = asked_term(gateway.requests()[0]);
  ASSERT_FALSE(term.empty()) << gateway.requests()[0].body;

  // Found twice in the same place: the card has finished drawing.
  std::optional<CardButtons> buttons, before;
  const bool explained = user.wait_until(
      [&] {
        popup = *user.shown_window(kPopupTitle);
        before = buttons;
        buttons = find_card_buttons(user, popup);
        return buttons && buttons == before;
      },
      60s);
  step("explained");
  ASSERT_TRUE(explained) << "the explanation did not show";
  const auto band_still = band_text(user, *band);

  user.click_at(buttons->star.first, buttons->star.second);
  const std::string deck_name = std::string("The Lighthouse") + " 生词";
  std::string deck_colour;
  const auto saved = [&] {
    for (const Json& deck : data_file("library.json").value("decks", Json::array()))
      if (deck.value("name", "") == deck_name && deck.contains("cards") &&
          deck["cards"].size() == 1 && deck["cards"][0].value("front", "") == term) {
        deck_colour = deck.value("color", "");
        return true;
      }
    return false;
  };
  ASSERT_TRUE(wait_for_data(saved)) << "the word " << term << " is not in the book's deck\n"
                                    << data_file("library.json");
  EXPECT_TRUE(user.wait_until(
      [&] { return user.find_pixel(*user.shown_window(kPopupTitle), saved_tint).has_value(); },
      30s))
      << "the saved word is not tinted";
  step("saved");
  EXPECT_EQ(band_text(user, *band), band_still) << "the band scrolled on under the popup";

  // The deck's colour dot in the manager's side bar, a colour no other deck has.
  ASSERT_EQ(deck_colour.size(), 7u) << deck_colour;
  ASSERT_NE(data_file("library.json")["decks"][0].value("color", ""), deck_colour);
  const int red = std::stoi(deck_colour.substr(1, 2), nullptr, 16);
  const int green = std::stoi(deck_colour.substr(3, 2), nullptr, 16);
  const int blue = std::stoi(deck_colour.substr(5, 2), nullptr, 16);
  EXPECT_TRUE(user.wait_until(
      [&] {
        return user
            .find_pixel({manager.x, manager.y, 250, manager.height},
                        [&](int r, int g, int b) { return near(r, g, b, red, green, blue, 2); })
            .has_value();
      },
      30s))
      << "the manager does not list the deck " << deck_name;
  step("deck listed");

  // The card closed and the pointer away from popup and band: the popup closes (never while a
  // card is open in it) and the band scrolls on.
  // The saved note made the card taller, and the popup rose by as much.
  ASSERT_TRUE(user.wait_until(
      [&] {
        buttons = find_card_buttons(user, *user.shown_window(kPopupTitle));
        return buttons.has_value();
      },
      30s));
  user.click_at(buttons->close.first, buttons->close.second);
  user.move_to(user.screen().width - 3, 3);
  EXPECT_TRUE(user.wait_hidden(kPopupTitle, 30s)) << "the popup stayed";
  EXPECT_TRUE(user.wait_until([&] { return band_text(user, *band) != band_still; }, 30s))
      << "the band did not scroll on";
  step("band resumed");
  fs::remove_all(files);
}

}  // namespace
}  // namespace zorvane::testing
