// The native file dialogs: asked for from a worker, answered on the main thread.

#include <cstdio>
#include <future>
#include <utility>
#include <vector>

#include "gui_support.hpp"
#include "manager/window.hpp"
#include "platform/dialogs.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

class DialogsTest : public ShellTest {
 protected:
  // The accept list here is shorter than the types the chooser is later expected to offer, so the
  // filter checks can tell the window's picker from the page's own attribute.
  void add_pages(MemoryPages& pages) override {
    pages.add("/t/file.html",
              "<!doctype html><meta charset=utf-8><input type=file id=f accept='.csv,.txt'>");
  }
  // The dialog GTK shows for the native chooser, once it is on screen.
  GtkDialog* shown_dialog() {
    // Returns null while no chooser is visible, which lets callers poll it. Freeing the list
    // releases only its nodes; the windows stay with GTK.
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
  // The process id keeps test programs running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zv-dialog-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  shell::FileDialogSpec spec;
  spec.title = "导出";
  spec.proposed_name = "deck.json";
  spec.folder = folder;
  spec.filter_name = "词库文件";
  spec.extensions = {"json"};
  // The call returns only once the dialog is answered, so it runs on a worker while this thread
  // keeps the main loop turning. The spec is captured by reference and has to outlive the call.
  auto chosen = std::async(std::launch::async, [&] { return shell::save_dialog(*app_, spec); });
  ASSERT_TRUE(spin_until([&] { return shown_dialog() != nullptr; }, 10s));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown_dialog())), "导出");
  // The chooser ignores "accept" while it is still loading its folder, as it would a hasty user.
  spin_for(1s);
  // As a user would: the dialog's own accept button.
  GtkWidget* accept = gtk_dialog_get_widget_for_response(shown_dialog(), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(accept, nullptr);
  gtk_button_clicked(GTK_BUTTON(accept));
  // Polls with a zero wait, because blocking in get() here would stop the main loop that has to
  // deliver the answer.
  ASSERT_TRUE(spin_until([&] { return chosen.wait_for(0s) == std::future_status::ready; }, 10s));
  // Nothing was typed or selected, so the result is the proposed name inside the proposed folder.
  EXPECT_EQ(chosen.get(), std::optional<std::filesystem::path>(folder / "deck.json"));
  // The old dialog must be gone first, or the next search could find it and cancel the wrong one.
  ASSERT_TRUE(spin_until([&] { return shown_dialog() == nullptr; }, 10s));

  auto cancelled = std::async(std::launch::async, [&] { return shell::open_dialog(*app_, spec); });
  ASSERT_TRUE(spin_until([&] { return shown_dialog() != nullptr; }, 10s));
  gtk_dialog_response(shown_dialog(), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return cancelled.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_FALSE(cancelled.get().has_value());
  std::filesystem::remove_all(folder);
}

// The manager's file input opens the import's own chooser, and the file chosen there is the
// one the page receives.
TEST_F(DialogsTest, PageFileInputOpensTheWindowsChooser) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zv-picker-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "words.csv";
  // An empty file will do, since only its name is checked in the page.
  FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  const auto picker = manager::import_file_picker();
  shell::WindowSpec spec;
  spec.label = "picker";
  spec.url = shell::page_url("t/file.html");
  spec.title = "picker";
  spec.width = 400;
  spec.height = 300;
  spec.file_picker = picker;
  ASSERT_TRUE(open_page_window(*app_, spec));
  // The comma expression makes the script's result a plain true instead of the undefined that
  // click() returns.
  js("picker", "(document.getElementById('f').click(), true)");
  ASSERT_TRUE(spin_until([&] { return shown_dialog() != nullptr; }, 10s));
  GtkDialog* dialog = shown_dialog();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "导入内容");

  // The import's file types first, whatever the case of their ending; every file second.
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  // The order matters as well as the count, because the entries are read by position below.
  // Freeing the list leaves the filters alive, as they belong to the chooser.
  ASSERT_EQ(g_slist_length(filters), 2u);
  auto* types = GTK_FILE_FILTER(filters->data);
  auto* everything = GTK_FILE_FILTER(filters->next->data);
  g_slist_free(filters);
  EXPECT_EQ(gtk_file_filter_get_name(types), picker->filter_name);
  EXPECT_STREQ(gtk_file_filter_get_name(everything), "所有文件");
  // Only the last ending decides, in either case: "Deck.CSV" passes, while "archive.csv.gz" ends
  // in gz and fails. A bare "csv" has no dot and fails too.
  const std::vector<std::pair<const char*, bool>> names = {
      {"words.txt", true},  {"Deck.CSV", true},       {"list.tsv", true},   {"book.xlsx", true},
      {"macro.XLSM", true}, {"cards.json", true},     {"notes.md", true},   {"n.markdown", true},
      {"scan.pdf", true},   {"novel.epub", true},     {"photo.png", false}, {"report.docx", false},
      {"csv", false},       {"archive.csv.gz", false}};
  for (const auto& [name, taken] : names) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the struct are filled in; here the filter gets the display name
    // and nothing else.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(types, &info) != FALSE, taken) << name;
    EXPECT_TRUE(gtk_file_filter_filter(everything, &info)) << name;
  }

  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  // The selection holds once the chooser has read the folder.
  ASSERT_TRUE(spin_until(
      [&] {
        // Selecting is repeated on every poll, since a request made too early may not hold. The
        // name read back is null while nothing is selected, hence the check before comparing, and
        // the copy must be freed each time.
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
        gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool same = selected && file == selected;
        g_free(selected);
        return same;
      },
      10s));
  gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(spin_until([&] {
    // Before the file arrives files[0] is undefined, and the fallback turns that into an empty
    // string, so the poll goes on instead of throwing.
    return js("picker", "document.getElementById('f').files[0]?.name ?? ''")["value"] ==
           "words.csv";
  }));
  std::filesystem::remove_all(folder);
}

TEST_F(DialogsTest, ClosedMainQueueGivesNoDialog) {
  // With the queue closed before the request, nothing can show a dialog on the main thread, so the
  // worker has to come back empty instead of waiting for an answer. That is why a plain timed wait
  // is enough here, without turning the main loop.
  app_->queue().close();
  auto chosen = std::async(std::launch::async, [&] { return shell::open_dialog(*app_, {}); });
  ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(chosen.get().has_value());
}

}  // namespace
}  // namespace zorvane::testing
