// A button's tooltip and a native dialog that the button opened: driven with the real pointer.

#include <future>

#include "manager_pages.hpp"
#include "overlay_support.hpp"
#include "platform/dialogs.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Finds tooltips and file dialogs by searching GTK's own toplevel windows, and drives them with
// pointer moves and clicks at screen coordinates. The test opens the dialog twice from a worker
// thread while the main thread keeps GTK's loop turning, closing it first with a click on cancel
// and then by a direct response. After each closing it moves the pointer away and expects no
// tooltip. The states in between are only logged.
std::string label_text(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return {};
  std::string found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item && found.empty(); item = item->next)
    found = label_text(GTK_WIDGET(item->data));
  // Frees the list alone; the children still belong to the container.
  g_list_free(children);
  return found;
}

// The text of the tooltip on screen, empty when none is.
std::string shown_tooltip() {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    // The type is private to GTK, so it is matched by name. The mapped check matters because GTK
    // can keep a hidden tooltip window in the list.
    if (g_str_equal(G_OBJECT_TYPE_NAME(window), "GtkTooltipWindow") &&
        gtk_widget_get_mapped(window))
      text = label_text(window);
  }
  g_list_free(windows);
  return text;
}

// Returns a borrowed pointer, or null while no file chooser is mapped.
GtkDialog* shown_dialog() {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      found = GTK_DIALOG(item->data);
  g_list_free(windows);
  return found;
}

// The widget's centre on the screen.
std::pair<int, int> centre_of(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  // A widget without its own window reports its parent's, and its allocation is relative to that.
  // With an origin of (100, 50) and a box at (10, 20) sized 80 by 30, the centre is (150, 85); a
  // widget with its own window would give (140, 65).
  if (!gtk_widget_get_has_window(widget)) {
    x += box.x;
    y += box.y;
  }
  return {x + box.width / 2, y + box.height / 2};
}

TEST(ButtonTooltip, IsGoneAfterTheDialogItsButtonOpenedCloses) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ManagerPage page;
  ASSERT_TRUE(page.open({{"decks", {{{"id", "d"}, {"name", "d"}, {"size", 3}}}}}, 1040, 700));
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(page.view())), &ox, &oy);
  const Json box = page.value(
      "(() => { const r = [...document.querySelectorAll('.icon-btn')].find((b) =>"
      " b.title === '导入书').getBoundingClientRect();"
      " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  // The page measures from the view's corner, so the view's screen origin is added. The cast drops
  // any half pixel.
  const int x = ox + static_cast<int>(box[0].get<double>());
  const int y = oy + static_cast<int>(box[1].get<double>());
  // Two different positions ensure that at least one move changes the pointer's place, wherever it
  // was before.
  move_pointer(x - 3, y - 3);
  move_pointer(x, y);
  ASSERT_TRUE(spin_until([] { return shown_tooltip() == "导入书"; }, 10s)) << shown_tooltip();

  // The button opens a native dialog over the window, as the book import does.
  click_at(x, y);
  shell::FileDialogSpec spec;
  spec.title = "导入 EPUB 电子书";
  spec.parent_label = "manager";
  // The task holds page and spec by reference. Both are declared before the future, whose
  // destructor waits for the task, so they outlive it.
  auto chosen =
      std::async(std::launch::async, [&] { return shell::open_dialog(page.app(), spec); });
  ASSERT_TRUE(spin_until([] { return shown_dialog() != nullptr; }, 10s));
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(shown_dialog(), GTK_RESPONSE_CANCEL);
  ASSERT_NE(cancel, nullptr);
  // The button exists before it is on screen, and its position is only useful once it is mapped.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(cancel); }, 10s));
  const auto [cx, cy] = centre_of(cancel);
  click_at(cx, cy);
  // A zero wait only polls, so the loop can go on handling the dialog's closing.
  ASSERT_TRUE(spin_until([&] { return chosen.wait_for(0s) == std::future_status::ready; }, 10s));
  // Leaves time for a late tooltip to appear before the state is logged.
  spin_for(3s);
  std::fprintf(stderr, "after close, pointer at the cancel button: tooltip '%s'\n",
               shown_tooltip().c_str());
  move_pointer(ox + 600, oy + 400);
  spin_for(2s);
  std::fprintf(stderr, "after a move over the page: tooltip '%s'\n", shown_tooltip().c_str());
  move_pointer(ox + 620, oy + 420);
  spin_for(2s);
  std::fprintf(stderr, "after a second move: tooltip '%s'\n", shown_tooltip().c_str());
  EXPECT_EQ(shown_tooltip(), "");

  // Again, the dialog closed from the keyboard while the pointer rests on the button.
  move_pointer(x, y);
  ASSERT_TRUE(spin_until([] { return shown_tooltip() == "导入书"; }, 10s)) << shown_tooltip();
  click_at(x, y);
  auto again = std::async(std::launch::async, [&] { return shell::open_dialog(page.app(), spec); });
  ASSERT_TRUE(spin_until([] { return shown_dialog() != nullptr; }, 10s));
  spin_for(2s);
  std::fprintf(stderr, "dialog open: tooltip '%s'\n", shown_tooltip().c_str());
  // Answers the dialog without any pointer event, so the pointer stays on the button that opened
  // it.
  gtk_dialog_response(shown_dialog(), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return again.wait_for(0s) == std::future_status::ready; }, 10s));
  spin_for(3s);
  std::fprintf(stderr, "closed, pointer on the button: tooltip '%s'\n", shown_tooltip().c_str());
  // Moves in three steps, to 610, 620 and 630 across, with a pause after each; only the state
  // after the last is checked.
  for (int step = 1; step <= 3; ++step) {
    move_pointer(ox + 600 + step * 10, oy + 400);
    spin_for(2s);
    std::fprintf(stderr, "moved away %d: tooltip '%s'\n", step, shown_tooltip().c_str());
  }
  EXPECT_EQ(shown_tooltip(), "");
}

}  // namespace
}  // namespace zorvane::testing
