// A control's tooltip, and its neighbours', never stand over what the control opened. With a
// real pointer resting on it until its tooltip shows, a click on the side bar's books "+" opens
// its menu, a click on the deck page's "⋯" its menu and a click on a card's "编辑" the card
// editor; no tooltip is shown over any of them, nor does the view answer with one when GTK asks
// again (as it does whenever the pointer moves and rests), right after the click, after the
// hand on the mouse nudges the pointer a few pixels, or while the pointer crosses a side-bar
// book row toward the open menu. The tooltips come back once what was opened is closed. At
// display scale 1 and 2.

#include <optional>

#include "manager_pages.hpp"
#include "scaled_run.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace zorvane::testing {
namespace {

std::optional<std::string> label_in(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return std::nullopt;
  std::optional<std::string> found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* node = children; node && !found; node = node->next)
    found = label_in(GTK_WIDGET(node->data));
  g_list_free(children);
  return found;
}

// The text of the tooltip on the screen, if one is.
std::optional<std::string> shown_tooltip() {
  std::optional<std::string> text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* node = windows; node; node = node->next) {
    GtkWidget* window = GTK_WIDGET(node->data);
    if (gtk_widget_get_mapped(window) &&
        gtk_window_get_type_hint(GTK_WINDOW(window)) == GDK_WINDOW_TYPE_HINT_TOOLTIP)
      text = label_in(window);
  }
  g_list_free(windows);
  return text;
}

// The windows GTK has made that are not in `before`.
GtkWidget* window_not_in(GList* before) {
  GtkWidget* found = nullptr;
  GList* now = gtk_window_list_toplevels();
  for (GList* node = now; node && !found; node = node->next)
    if (!g_list_find(before, node->data)) found = GTK_WIDGET(node->data);
  g_list_free(now);
  return found;
}

// What the view answers, right now, when GTK asks it for a tooltip where the pointer is: the
// text it would have shown. GTK asks the same at every motion and once the pointer rests.
std::optional<std::string> answer_of(GtkWidget* view) {
  if (!gtk_widget_get_has_tooltip(view)) return std::nullopt;
  gint x = 0;
  gint y = 0;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  gdk_window_get_device_position(gtk_widget_get_window(view), pointer, &x, &y, nullptr);
  GList* before = gtk_window_list_toplevels();
  GtkTooltip* tooltip = GTK_TOOLTIP(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
  GtkWidget* window = window_not_in(before);
  g_list_free(before);
  gboolean answer = FALSE;
  g_signal_emit_by_name(view, "query-tooltip", x, y, FALSE, tooltip, &answer);
  std::optional<std::string> text;
  if (answer) text = window ? label_in(window).value_or("") : "(a tooltip)";
  g_object_unref(tooltip);
  return text;
}

class Tooltips : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!in_scaled_run()) return;
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    scale_ = gdk_window_get_scale_factor(gdk_get_default_root_window());
    const Json cards = {{{"front", "見透かす"}, {"back", "看透"}}};
    const Json books = {{{"id", "b1"}, {"title", "雪国"}, {"author", "川端康成"}}};
    // Inside the screen of 1280 by 800 pixels, which is 640 by 400 points at scale 2.
    const bool doubled = scale_ > 1;
    ASSERT_TRUE(page_.open(
        {{"decks", {{{"id", "d"}, {"name", "日语"}, {"cards", cards}}}}, {"books", books}},
        doubled ? 620 : 1100, doubled ? 390 : 720));
    ASSERT_TRUE(page_.wait_for("document.querySelector('.list-rows .row')"));
    // Where the page last saw the pointer, in its own coordinates.
    page_.value(
        "(document.addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, "
        "e.clientY]; }, true), true)");
    gtk_window_present(GTK_WINDOW(page_.window()));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(page_.window()); }));
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(page_.view())), &x_, &y_);
  }
  // The middle of an element, brought into the window first (the narrow window at scale 2
  // scrolls the card list sideways), in the window's coordinates (points).
  std::pair<int, int> centre(const std::string& element) {
    page_.value("(" + element + ".scrollIntoView({block: 'nearest', inline: 'nearest'}), true)");
    const auto at = page_.centres_of("[" + element + "]");
    EXPECT_EQ(at.size(), 1u) << element;
    return at.empty() ? std::pair<int, int>{} : at[0];
  }
  // Moves the real pointer there (XTest moves in device pixels) and waits until the page has
  // seen it arrive, by which time the view has heard what the page has under it.
  void move_to(std::pair<int, int> at) {
    XTestFakeMotionEvent(display_, -1, (x_ + at.first) * scale_, (y_ + at.second) * scale_,
                         CurrentTime);
    XFlush(display_);
    EXPECT_TRUE(page_.wait_for("window.__pointer && Math.abs(__pointer[0] - " +
                               std::to_string(at.first) + ") <= 1 && Math.abs(__pointer[1] - " +
                               std::to_string(at.second) + ") <= 1"))
        << "the page never saw the pointer at " << at.first << "," << at.second;
  }
  void click() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  // The pointer comes to rest on the control from a little way to its left, as a hand brings
  // it; `near` holds in the page once it is there (a row shows its buttons under the pointer).
  bool rest_on(std::pair<int, int> at, const std::string& tip, const std::string& near = "true") {
    move_to({at.first - 30, at.second});
    EXPECT_TRUE(page_.wait_for(near)) << near;
    move_to(at);
    return spin_until([&] { return shown_tooltip() == tip; }, std::chrono::seconds(10));
  }
  // The tooltip over the page, shown or given at GTK's next ask, after all the page has told
  // the view.
  std::optional<std::string> tooltip_there() {
    while (gtk_events_pending())
      gtk_main_iteration();
    if (auto shown = shown_tooltip()) return shown;
    return answer_of(GTK_WIDGET(page_.view()));
  }
  // Clicks and waits until the page shows what the click opened.
  std::optional<std::string> tooltip_after_click(const std::string& opened) {
    click();
    EXPECT_TRUE(page_.wait_for(opened)) << opened;
    return tooltip_there();
  }
  // The pointer moves on, on the page, to `at`.
  std::optional<std::string> tooltip_after_move(std::pair<int, int> at) {
    move_to(at);
    return tooltip_there();
  }

  void nothing_over_what_a_click_opened();

  ManagerPage page_;
  Display* display_ = nullptr;
  int scale_ = 1;
  int x_ = 0;
  int y_ = 0;
};

constexpr const char* kMenu = "document.querySelector('.menu .menu-item')";

void Tooltips::nothing_over_what_a_click_opened() {
  const std::string books_plus =
      "document.querySelectorAll('.side-section')[1].querySelector('button')";
  const auto plus = centre(books_plus);
  ASSERT_TRUE(rest_on(plus, "导入书")) << "no tooltip on the books' +";
  EXPECT_EQ(tooltip_after_click(kMenu), std::nullopt) << "the + just clicked";
  EXPECT_EQ(tooltip_after_move({plus.first + 5, plus.second}), std::nullopt)
      << "the + after a nudge";
  // On the way to the menu, the pointer crosses the book's row where the menu leaves it bare.
  const Json bare = page_.value(
      "(() => { const row = [...document.querySelectorAll('.side-item')].find((b) =>"
      " b.title === '雪国 · 川端康成').getBoundingClientRect();"
      " const menu = document.querySelector('.menu').getBoundingClientRect();"
      " const x = Math.round(row.left + 12), y = Math.round(row.top + row.height / 2);"
      " return x < menu.left || y < menu.top || y > menu.bottom ? [x, y] : null; })()");
  ASSERT_TRUE(bare.is_array()) << "the menu covers the whole book row";
  EXPECT_EQ(tooltip_after_move({bare[0].get<int>(), bare[1].get<int>()}), std::nullopt)
      << "the book row beside the open menu";
  page_.value("(document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), true)");
  ASSERT_TRUE(page_.wait_for("!document.querySelector('.menu')"));

  const std::string deck_more = "document.querySelector('[aria-label=\"更多操作\"]')";
  const auto more = centre(deck_more);
  ASSERT_TRUE(rest_on(more, "更多操作")) << "no tooltip on the deck's ⋯";
  EXPECT_EQ(tooltip_after_click(kMenu), std::nullopt) << "the ⋯ just clicked";
  EXPECT_EQ(tooltip_after_move({more.first + 5, more.second}), std::nullopt)
      << "the ⋯ after a nudge";
  page_.value("(document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), true)");
  ASSERT_TRUE(page_.wait_for("!document.querySelector('.menu')"));

  const auto edit = centre("document.querySelector('.row [aria-label=\"编辑\"]')");
  ASSERT_TRUE(rest_on(edit, "编辑", "document.querySelector('.row:hover')"))
      << "no tooltip on the card's 编辑";
  EXPECT_EQ(tooltip_after_click("document.querySelector('.modal')"), std::nullopt)
      << "the 编辑 just clicked";
  EXPECT_EQ(tooltip_after_move({edit.first + 5, edit.second}), std::nullopt)
      << "the 编辑 after a nudge";
  page_.value("(document.querySelector('.modal-head button').click(), true)");
  ASSERT_TRUE(page_.wait_for("!document.querySelector('.modal')"));

  // Once what was opened is closed, the controls' tooltips show again.
  EXPECT_TRUE(rest_on(centre(books_plus), "导入书"));
  EXPECT_TRUE(rest_on(centre(deck_more), "更多操作"));
}

TEST_F(Tooltips, AMenuOrDialogOpenedByAClickHasNoTooltipOverIt) {
  if (!in_scaled_run()) {
    EXPECT_EQ(rerun_at_scale(1), 0);
    return;
  }
  nothing_over_what_a_click_opened();
}

TEST_F(Tooltips, AtDoubleScaleNoTooltipStandsOverWhatAClickOpened) {
  if (!in_scaled_run()) {
    EXPECT_EQ(rerun_at_scale(2), 0);
    return;
  }
  ASSERT_EQ(scale_, 2);
  nothing_over_what_a_click_opened();
}

}  // namespace
}  // namespace zorvane::testing
