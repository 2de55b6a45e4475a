// The native file dialogs: asked for from a worker, answered on the main thread.

#include <future>

#include "gui_support.hpp"
#include "platform/dialogs.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

class DialogsTest : public ShellTest {
 protected:
  // The dialog GTK shows for the native chooser, once it is on screen.
  GtkDialog* shown_dialog() {
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_DIALOG(item->data);
    g_list_free(windows);
    return found;
  }
};

TEST_F(DialogsTest, SaveDialogGivesTheChosenPathAndCancelGivesNothing) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zv-dialog-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  shell::FileDialogSpec spec;
  spec.title = "导出";
  spec.proposed_name = "deck.json";
  spec.folder = folder;
  spec.filter_name = "词库文件";
  spec.extensions = {"json"};
  auto chosen = std::async(std::launch::async, [&] { return shell::save_dialog(*app_, spec); });
  ASSERT_TRUE(spin_until([&] { return shown_dialog() != nullptr; }, 10s));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown_dialog())), "导出");
  // The chooser ignores "accept" while it is still loading its folder, as it would a hasty user.
  spin_for(1s);
  // As a user would: the dialog's own accept button.
  GtkWidget* accept = gtk_dialog_get_widget_for_response(shown_dialog(), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(accept, nullptr);
  gtk_button_clicked(GTK_BUTTON(accept));
  ASSERT_TRUE(spin_until([&] { return chosen.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_EQ(chosen.get(), std::optional<std::filesystem::path>(folder / "deck.json"));
  ASSERT_TRUE(spin_until([&] { return shown_dialog() == nullptr; }, 10s));

  auto cancelled = std::async(std::launch::async, [&] { return shell::open_dialog(*app_, spec); });
  ASSERT_TRUE(spin_until([&] { return shown_dialog() != nullptr; }, 10s));
  gtk_dialog_response(shown_dialog(), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return cancelled.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_FALSE(cancelled.get().has_value());
  std::filesystem::remove_all(folder);
}

TEST_F(DialogsTest, ClosedMainQueueGivesNoDialog) {
  app_->queue().close();
  auto chosen = std::async(std::launch::async, [&] { return shell::open_dialog(*app_, {}); });
  ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(chosen.get().has_value());
}

}  // namespace
}  // namespace zorvane::testing
