// Tray: the panel's tray host opens the manager from the tray menu; the user imports a CSV file
// and a workbook through the import dialog, choosing each file in the file chooser by typing its
// path, and the new decks are in the library.

#include "journey.hpp"
#include "manager_pages.hpp"
#include "tray_host.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

struct ImportSpots {
  std::pair<int, int> side_button;
  std::pair<int, int> drop_zone;
  std::pair<int, int> go;
};

// Where the import button, the dialog's drop zone and its "导入" button are in a manager
// window of this size, as the engine lays out the page with the display's fonts.
ImportSpots import_spots(int width, int height) {
  ManagerPage twin;
  EXPECT_TRUE(twin.open({{"decks", {{{"id", "d"}, {"size", 3}}}}}, width, height));
  twin.value("(document.querySelector('.side-foot .side-item').click(), true)");
  EXPECT_TRUE(twin.wait_for("document.querySelector('.import-go')"));
  const Json centres = twin.value(
      "['.side-foot .side-item', '.import-drop', '.import-go'].map((s) => { const r = "
      "document.querySelector(s).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
      "Math.round(r.y + r.height / 2)]; })");
  const auto at = [&](int i) {
    return std::pair(centres[i][0].get<int>(), centres[i][1].get<int>());
  };
  return {at(0), at(1), at(2)};
}

bool has_deck(const Json& library, const std::string& name, size_t cards) {
  if (!library.contains("decks")) return false;
  for (const Json& deck : library["decks"])
    if (deck.value("name", "") == name && deck.contains("cards") && deck["cards"].size() == cards)
      return true;
  return false;
}

class Tray : public Journey {};

TEST_F(Tray, DISABLED_TheTrayOpensTheManagerAndFilesAreImportedThroughTheDialog) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  // Files with plain paths: the user types them into the file chooser.
  const fs::path files = fs::path("/tmp") / ("zv-journey-" + std::to_string(getpid()));
  fs::create_directories(files);
  zv_test::write_file(files / "fruit.csv", "苹果,apple\n香蕉,banana\n樱桃,cherry\n");
  fs::copy_file(fs::path(ZV_SOURCE_DIR) / "tests/fixtures/import/openpyxl.xlsx",
                files / "sheet.xlsx", fs::copy_options::overwrite_existing);

  start({"--hidden"});
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  std::string menu;
  ASSERT_TRUE(
      spin_until([&] { return (menu = host.read_menu()).find("词库管理…") != menu.npos; }, 30s))
      << menu;
  ASSERT_TRUE(host.click("词库管理…"));
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
  const ScreenRect manager = *user.shown_window(kManagerTitle);
  const ImportSpots spots = import_spots(manager.width, manager.height);
  // The twin, titled as the manager, is gone from the server before the manager is looked up.
  gdk_display_sync(gdk_display_get_default());
  step("manager");

  const auto click_in_manager = [&](std::pair<int, int> at) {
    user.shown_window(kManagerTitle);
    user.focus_found();
    user.click_at(manager.x + at.first, manager.y + at.second);
  };
  const auto import_file = [&](const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    click_in_manager(spots.side_button);
    step("import dialog");
    click_in_manager(spots.drop_zone);
    std::optional<std::string> chooser;
    ASSERT_TRUE(user.wait_until(
        [&] {
          return (chooser = user.other_window({kManagerTitle, kOverlayTitle, "another program"}))
              .has_value();
        },
        30s))
        << "no file chooser";
    user.type_path_in_chooser(*chooser, file.string());
    step("chooser");
    user.press({XK_Return});
    ASSERT_TRUE(user.wait_hidden(*chooser, 30s)) << "the chooser stayed";
    step("chosen");
    click_in_manager(spots.go);
  };

  import_file(files / "fruit.csv");
  EXPECT_TRUE(wait_for_data([&] { return has_deck(data_file("library.json"), "fruit", 3); }))
      << "the CSV deck is not in the library";
  step("csv imported");
  import_file(files / "sheet.xlsx");
  EXPECT_TRUE(wait_for_data([&] {
    const Json library = data_file("library.json");
    for (const Json& deck : library.value("decks", Json::array()))
      if (deck.value("name", "") == "sheet") return true;
    return false;
  })) << "the workbook deck is not in the library";
  step("xlsx imported");
  fs::remove_all(files);
}

}  // namespace
}  // namespace zorvane::testing
