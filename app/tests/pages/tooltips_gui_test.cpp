// A control's tooltip never stays over what the control opened. With a real pointer resting on
// it until its tooltip shows, a click on the books' "+" opens its menu and a click on a card's
// "编辑" opens the card editor, and no tooltip is shown over either, even once the view has
// looked for one again; the tooltips come back when the pointer moves on.

#include <optional>

#include "manager_pages.hpp"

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

// How often a view has looked for its tooltip, whatever its handlers answered.
int queries = 0;
gboolean count_query(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  ++queries;
  return TRUE;
}

class Tooltips : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    hook_ = g_signal_add_emission_hook(g_signal_lookup("query-tooltip", GTK_TYPE_WIDGET), 0,
                                       count_query, nullptr, nullptr);
    const Json cards = {{{"front", "見透かす"}, {"back", "看透"}}};
    ASSERT_TRUE(page_.open({{"decks", {{{"id", "d"}, {"name", "日语"}, {"cards", cards}}}}}));
    ASSERT_TRUE(page_.wait_for("document.querySelector('.list-rows .row')"));
    gtk_window_present(GTK_WINDOW(page_.window()));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(page_.window()); }));
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(page_.view())), &x_, &y_);
  }
  void TearDown() override {
    if (hook_)
      g_signal_remove_emission_hook(g_signal_lookup("query-tooltip", GTK_TYPE_WIDGET), hook_);
  }

  std::pair<int, int> centre(const std::string& element) {
    const auto at = page_.centres_of("[" + element + "]");
    EXPECT_EQ(at.size(), 1u) << element;
    return at.empty() ? std::pair<int, int>{}
                      : std::pair<int, int>{x_ + at[0].first, y_ + at[0].second};
  }
  void move_to(std::pair<int, int> at) {
    XTestFakeMotionEvent(display_, -1, at.first, at.second, CurrentTime);
    XFlush(display_);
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
  // Clicks, waits until the page shows what the click opened and the view has looked for a
  // tooltip again since, and tells whether one is shown.
  std::optional<std::string> tooltip_after_click(const std::string& opened) {
    click();
    EXPECT_TRUE(page_.wait_for(opened)) << opened;
    const int before = queries;
    spin_until([&] { return queries > before; }, std::chrono::seconds(5));
    return shown_tooltip();
  }

  ManagerPage page_;
  Display* display_ = nullptr;
  gulong hook_ = 0;
  int x_ = 0;
  int y_ = 0;
};

TEST_F(Tooltips, AMenuOrDialogOpenedByAClickHasNoTooltipOverIt) {
  const auto plus = centre("document.querySelectorAll('.side-section')[1].querySelector('button')");
  ASSERT_TRUE(rest_on(plus, "导入书")) << "no tooltip on the books' +";
  EXPECT_EQ(tooltip_after_click("document.querySelector('.menu .menu-item')"), std::nullopt);
  page_.value("(document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), true)");
  ASSERT_TRUE(page_.wait_for("!document.querySelector('.menu')"));

  const auto edit = centre("document.querySelector('.row [aria-label=\"编辑\"]')");
  ASSERT_TRUE(rest_on(edit, "编辑", "document.querySelector('.row:hover')"))
      << "no tooltip on the card's 编辑";
  EXPECT_EQ(tooltip_after_click("document.querySelector('.modal')"), std::nullopt);
  page_.value("(document.querySelector('.modal-head button').click(), true)");
  ASSERT_TRUE(page_.wait_for("!document.querySelector('.modal')"));

  // Once the pointer has moved on, the controls' tooltips show again.
  EXPECT_TRUE(rest_on(plus, "导入书"));
}

}  // namespace
}  // namespace zorvane::testing
