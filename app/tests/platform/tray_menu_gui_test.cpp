// The GTK menu made from the tray's items, the icon files, and the tray in a running shell: a
// click on an item reaches the core through the shell's menu-event path.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "conductor/quit.hpp"
#include "core_fixture.hpp"
#include "display/shortcuts.hpp"
#include "display/tray_model.hpp"
#include "gui_support.hpp"
#include "platform/tray_menu.hpp"
#include "tray_core_thread.hpp"
#include "tray_deck.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Checks the tray menu from the widgets up. The TrayMenu tests build display items from hand-made
// inputs, turn them into a GTK menu and compare what walk() reads back from the widgets with the
// items' own description. They also compare the icon files with the drawn pixels and render the
// symbolic icon as a panel would. The TrayInShell tests put an App, its Wiring and a CoreThread
// around the same menu, activate items or keys in GTK and then wait for the core's state to
// change. Core state is read and set through core_->call(), and results that follow a click are
// polled with a time limit.
std::string item_text(GtkWidget* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
  const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return text ? text : "";
}

// The menu written as the item list's description is, from the widgets alone.
void walk(GtkWidget* menu, int depth, std::string& out) {
  for (GtkWidget* item : shell::menu_children(menu)) {
    // Two spaces for each level, so an item inside a first-level submenu starts with two and one
    // below that with four.
    out.append(static_cast<size_t>(depth) * 2, ' ');
    const std::string id = shell::menu_item_id(item);
    GtkWidget* submenu =
        GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
    // Separators are menu items too, so they are taken out before the kinds below; with an empty
    // id, one would otherwise be written as a label.
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out += "---\n";
      continue;
    }
    // The submenu test comes first, so an item that opens a submenu is written without its id,
    // whatever else it is.
    if (submenu)
      out += "submenu " + item_text(item);
    else if (GTK_IS_CHECK_MENU_ITEM(item))
      out += std::string("check ") +
             (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ") + id +
             " " + item_text(item);
    else if (id.empty())
      out += "label " + item_text(item);
    else
      out += "normal " + id + " " + item_text(item);
    // An item with neither submenu nor id is plain text. It gets no "(disabled)" mark even when
    // insensitive, while insensitive submenus, checks and normal items do.
    const bool label = !submenu && id.empty();
    if (!gtk_widget_get_sensitive(item) && !label) out += " (disabled)";
    // A labelled GTK menu item keeps its text in a child widget, and the shortcut is stored on
    // that child when it is an accel label.
    GtkWidget* accel = gtk_bin_get_child(GTK_BIN(item));
    guint key = 0;
    GdkModifierType modifiers{};
    if (GTK_IS_ACCEL_LABEL(accel))
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(accel), &key, &modifiers);
    // The key stays 0 when the child is no accel label or has no shortcut set, and then nothing is
    // added.
    if (key) {
      gchar* name = gtk_accelerator_name(key, modifiers);
      // The name has angle brackets of its own, so Ctrl+Alt+comma comes out as "
      // <<Primary><Alt>comma>".
      out += std::string(" <") + name + ">";
      // gtk_accelerator_name() hands over a newly allocated string.
      g_free(name);
    }
    out += "\n";
    if (submenu) walk(submenu, depth + 1, out);
  }
}

// Depth first: an item is compared before its submenu is searched, and the first match wins. Gives
// nullptr when no item has the id, so callers that go on to use the item rely on it being there.
GtkWidget* find_item(GtkWidget* menu, const std::string& id) {
  for (GtkWidget* item : shell::menu_children(menu)) {
    if (shell::menu_item_id(item) == id) return item;
    if (GTK_IS_MENU_ITEM(item))
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
        if (GtkWidget* found = find_item(submenu, id)) return found;
  }
  return nullptr;
}

zv_core::library::DeckSummary english_deck() {
  return tray_deck("d1", "英语", true, 9);
}

// Running, with one deck and no book.
display::TrayInputs one_deck_inputs() {
  display::TrayInputs in;
  in.run.mode = engine::RunMode::running;
  in.today.shown = 2;
  in.decks.push_back(english_deck());
  return in;
}

class TrayMenu : public ::testing::Test {
 protected:
  // gtk_init_check() reports a missing display where gtk_init() would end the whole test program.
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(TrayMenu, TheBuiltMenuShowsEveryItemAsTheItemsSay) {
  display::TrayInputs in = one_deck_inputs();
  in.enabled = false;
  in.interval_sec = 15;
  in.shortcut_toggle = "Ctrl+Option+,";

  std::vector<std::string> clicks;
  const auto items = display::build_tray_items(in);
  // The handler holds clicks by reference, so the vector has to outlive every activation of this
  // menu.
  shell::BuiltMenu built =
      shell::build_gtk_menu(items, [&](const std::string& id) { clicks.push_back(id); });
  ASSERT_NE(built.menu, nullptr);
  std::string walked;
  walk(built.menu, 0, walked);
  // The description with the accelerator in GTK's spelling.
  std::string expected = display::describe_tray_items(items);
  const std::string setting = "<Ctrl+Option+,>";
  // Only the text between the outer brackets differs in spelling. If the description lacked the
  // shortcut, find() would give npos and replace() would throw, so the test cannot pass without
  // one.
  expected.replace(expected.find(setting), setting.size(), "<<Primary><Alt>comma>");
  EXPECT_EQ(walked, expected);

  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(built.menu, "tray:freq:3")));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(built.menu, "tray:quit")));
  // Each activation is heard once, with the item's own id and in the order of the clicks.
  EXPECT_EQ(clicks, (std::vector<std::string>{"tray:freq:3", "tray:quit"}));
  g_object_unref(built.menu);
}

TEST_F(TrayMenu, AMenuOfTheSameShapeIsBroughtUpToNewItemsInPlace) {
  display::TrayInputs in = one_deck_inputs();
  in.enabled = true;
  in.interval_sec = 15;
  std::vector<std::string> clicks;
  shell::BuiltMenu built = shell::build_gtk_menu(
      display::build_tray_items(in), [&](const std::string& id) { clicks.push_back(id); });
  ASSERT_NE(built.menu, nullptr);
  // A click toggles a check item by itself; the state may say otherwise.
  GtkWidget* toggle = find_item(built.menu, "tray:toggle");
  ASSERT_NE(toggle, nullptr);
  // The widget now says off while in.enabled is still true, so the update below has to put the
  // check mark back.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(toggle), FALSE);
  // Changing a check item's state activates it in GTK, which can reach the handler. The list is
  // emptied so that only clicks caused by the update would show.
  clicks.clear();

  in.today.shown = 3;
  in.decks[0].enabled = false;
  in.decks[0].total = 10;
  in.interval_sec = 3;
  const auto changed = display::build_tray_items(in);
  ASSERT_TRUE(shell::update_gtk_menu(built.menu, changed));
  std::string walked;
  walk(built.menu, 0, walked);
  EXPECT_EQ(walked, display::describe_tray_items(changed));
  // The same widget address shows that the item was changed and not replaced.
  EXPECT_EQ(find_item(built.menu, "tray:toggle"), toggle);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(toggle)));
  EXPECT_TRUE(clicks.empty()) << "setting a check item clicked it";
  // The update must not leave the handler cut off: a real click after it is still reported,
  // exactly once.
  gtk_menu_item_activate(GTK_MENU_ITEM(toggle));
  EXPECT_EQ(clicks, std::vector<std::string>{"tray:toggle"}) << "clicks no longer heard";
  walked.clear();
  // The click has flipped the check mark, so the text is taken again as the state that the refused
  // updates below must leave alone.
  walk(built.menu, 0, walked);

  // Another deck, or another key, takes a new menu: this one is left as it was.
  struct Case {
    const char* what;
    std::function<void(display::TrayInputs&)> change;
  };
  const Case cases[] = {
      {"a deck more", [](display::TrayInputs& c) { c.decks.push_back(english_deck()); }},
      {"a key", [](display::TrayInputs& c) { c.shortcut_toggle = "Ctrl+Option+,"; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so the added deck of the first is not also in the
    // second.
    display::TrayInputs other = in;
    c.change(other);
    // A refusal has to come before any widget is touched; the walk after it would show a half-made
    // change.
    EXPECT_FALSE(shell::update_gtk_menu(built.menu, display::build_tray_items(other))) << c.what;
    std::string now;
    walk(built.menu, 0, now);
    EXPECT_EQ(now, walked) << c.what;
  }
  g_object_unref(built.menu);
}

TEST_F(TrayMenu, IconFilesAreTheImagesTheProgramDraws) {
  for (const bool running : {true, false}) {
    const std::string path =
        std::string(ZV_SOURCE_DIR) + "/icons/" + shell::tray_icon_name(running) + ".png";
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    ASSERT_NE(image, nullptr) << path;
    ASSERT_EQ(gdk_pixbuf_get_width(image), shell::kTrayIconSize);
    ASSERT_EQ(gdk_pixbuf_get_height(image), shell::kTrayIconSize);
    // With alpha a pixel takes four bytes, which the comparison below counts on.
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
    const std::vector<uint8_t> drawn = shell::tray_icon_pixels(running);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    // GdkPixbuf may pad its rows, so the file's rows are stepped by stride, while the drawn pixels
    // are packed at kTrayIconSize * 4 bytes a row.
    const int stride = gdk_pixbuf_get_rowstride(image);
    // Counted, so that a changed image gives one failure with a total and not one for every byte.
    size_t differing = 0;
    for (int y = 0; y < shell::kTrayIconSize; ++y)
      for (int x = 0; x < shell::kTrayIconSize * 4; ++x)
        if (pixels[y * stride + x] != drawn[static_cast<size_t>(y * shell::kTrayIconSize * 4 + x)])
          ++differing;
    EXPECT_EQ(differing, 0u) << path;
    // A bar's middle is drawn, its corner and the ground are not.
    EXPECT_EQ(drawn[(8 * 36 + 10) * 4 + 3], running ? 255 : 97);
    // The index is (row * 36 + column) * 4 + 3, the alpha byte of a pixel in a 36-pixel row: row
    // 6, column 2 is byte 875. The 36 has to agree with kTrayIconSize.
    EXPECT_EQ(drawn[(6 * 36 + 2) * 4 + 3], 0);
    EXPECT_EQ(drawn[(0 * 36 + 0) * 4 + 3], 0);
    g_object_unref(image);
  }
}

// The panel's side: the icon looked up by name in the folder the indicator names, drawn in the
// panel's text colour as GTK-based panels draw symbolic icons.
struct Drawn {
  // Packed rows of four bytes a pixel, without the image's row padding; empty when no image could
  // be loaded.
  std::vector<uint8_t> rgba;
  bool ok = false;
};
Drawn draw_symbolic(const std::filesystem::path& folder, const std::string& name,
                    const GdkRGBA& colour) {
  Drawn out;
  // A theme object of its own, so the added folder does not change the default theme other tests
  // may use.
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_append_search_path(theme, folder.c_str());
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), shell::kTrayIconSize,
                                                 GTK_ICON_LOOKUP_FORCE_SIZE);
  // A failed lookup gives no info and so no image, which leaves ok false. Only the foreground
  // colour is passed; the other symbolic colours are left to GTK.
  if (GdkPixbuf* image = info ? gtk_icon_info_load_symbolic(info, &colour, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr)
                              : nullptr) {
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    for (int y = 0; y < shell::kTrayIconSize; ++y)
      out.rgba.insert(out.rgba.end(), pixels + y * stride,
                      pixels + y * stride + shell::kTrayIconSize * 4);
    out.ok = gdk_pixbuf_get_width(image) == shell::kTrayIconSize;
    g_object_unref(image);
  }
  if (info) g_object_unref(info);
  g_object_unref(theme);
  return out;
}

TEST_F(TrayMenu, TheTrayIconTakesThePanelsTextColourOnDarkAndLightPanels) {
  TempFolder folder;
  const GdkRGBA light_text{1, 1, 1, 1}, dark_text{0, 0, 0, 1};
  for (const bool running : {true, false}) {
    GtkWidget* menu = gtk_menu_new();
    // A new menu has a floating reference; sinking it gives the test a reference of its own before
    // the tray icon gets the menu.
    g_object_ref_sink(menu);
    // Writing the icons is part of making the tray; the indicator then names the symbolic one.
    shell::TrayIcon icon(folder.path(), menu, running);
    const std::vector<uint8_t> bars = shell::tray_icon_pixels(running);
    for (const GdkRGBA& colour : {light_text, dark_text}) {
      SCOPED_TRACE(std::string(running ? "running" : "idle") +
                   (colour.red ? " on dark" : " on light"));
      const Drawn drawn = draw_symbolic(folder.path(), shell::tray_symbolic_name(running), colour);
      // Stops here on failure, as the checks below index into the pixels.
      ASSERT_TRUE(drawn.ok);
      // The bars where the template image has them, at its opacity; only the rounded corners,
      // which the template leaves out whole, are drawn in part.
      size_t off = 0;
      for (size_t i = 0; i < bars.size(); i += 4) {
        const int alpha = drawn.rgba[i + 3], wanted = bars[i + 3];
        // A pixel of the bars may differ by 2 in alpha: 97 accepts 95 to 99. Where the template
        // has nothing, partial cover up to 220 is accepted, and only a nearly solid pixel counts
        // as off.
        if (wanted > 0 ? std::abs(alpha - wanted) > 2 : alpha > 220) ++off;
      }
      EXPECT_EQ(off, 0u);
      // Row 8, column 10 starts at byte 1192: its red is read there and its alpha at 1195.
      const size_t middle = (8 * 36 + 10) * 4;
      EXPECT_EQ(drawn.rgba[middle], colour.red ? 255 : 0);
      EXPECT_NEAR(drawn.rgba[middle + 3], running ? 255 : 97, 2);
      EXPECT_EQ(drawn.rgba[3], 0);
    }
  }
}

// The program's pieces around a real core: shell, wiring with the core's menu and quit hooks.
class TrayInShell : public TrayMenu {
 protected:
  void SetUp() override {
    TrayMenu::SetUp();
    // GTEST_SKIP() returns only from the base SetUp(), so without this check the shell would still
    // be built with no display.
    if (IsSkipped()) return;
    // The sending end is copied to both the wiring and the core thread; the receiving end is
    // moved, so the core alone has it.
    auto [tx, rx] = ipc::make_core_channel();
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    // Records the status, so a quit can be checked while the test goes on.
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    program::CoreHooks hooks;
    hooks.handle_menu_action = display::handle_menu_action;
    hooks.quit_app = conductor::quit_app;
    hooks.save_all_on_exit = conductor::save_all_on_exit;
    wiring_ = std::make_unique<program::Wiring>(app_, tx, hooks);
    core_ = std::make_unique<CoreThread>(app_, tx, std::move(rx), folder_.path());
  }
  void TearDown() override {
    // The core is stopped before the wiring and the app go, in the reverse of the order they were
    // made. After a skipped SetUp() there is no core to stop.
    if (core_) core_->stop();
    core_.reset();
    wiring_.reset();
    app_.reset();
  }

  // Asks the core for its present icon on every call, so it gives the current menu, or nullptr
  // while there is no tray.
  GtkWidget* tray_menu() {
    auto icon = core_->call([](core::CoreState& state) { return state.tray.icon; });
    return icon ? icon->menu() : nullptr;
  }

  TempFolder folder_;
  std::shared_ptr<shell::App> app_;
  std::unique_ptr<program::Wiring> wiring_;
  std::unique_ptr<CoreThread> core_;
  // Empty until the exit handler runs, which tells a status of 0 from no exit yet.
  std::optional<int> exit_code_;
};

TEST_F(TrayInShell, AClickTogglesTheDisplayAndTheRefreshShowsIt) {
  core_->call([](core::CoreState& state) {
    state.settings.enabled = true;
    display::create_tray(state);
  });
  GtkWidget* menu = tray_menu();
  ASSERT_NE(menu, nullptr);
  // Held, so a new menu cannot take the old one's address.
  std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> held(
      GTK_WIDGET(g_object_ref(menu)), [](GtkWidget* widget) { g_object_unref(widget); });
  GtkWidget* toggle = find_item(menu, "tray:toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(toggle)));
  gtk_menu_item_activate(GTK_MENU_ITEM(toggle));
  EXPECT_TRUE(spin_until(
      [&] { return !core_->call([](core::CoreState& s) { return s.settings.enabled; }); }, 10s));
  // The refresh (250 ms later) shows the new state's first line.
  const std::string first_line = core_->call(
      [](core::CoreState& state) { return display::build_tray_items(state).front().text; });
  EXPECT_TRUE(spin_until(
      [&] {
        // Looked up anew on each try, because a refresh may put another menu in place of the one
        // clicked.
        GtkWidget* shown = tray_menu();
        GtkWidget* item = shown ? find_item(shown, "tray:toggle") : nullptr;
        // The check mark alone would prove little, as GTK flips it on the click itself; the first
        // line's text comes only with the refresh.
        return item && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) &&
               item_text(shell::menu_children(shown).front()) == first_line;
      },
      10s));
}

TEST_F(TrayInShell, TheQuitItemWritesEveryDirtyFileAndEndsWithZero) {
  core_->call([](core::CoreState& state) {
    state.settings.enabled = false;
    // 600,000 ms is ten minutes, far past the 10 s waited below, so the file found afterwards
    // comes from the quit and not from a timed save.
    zv_core::store::mark_dirty(state.settings_store, zv_core::store::Millis(600'000),
                               state.clock->now());
    display::create_tray(state);
  });
  GtkWidget* menu = tray_menu();
  ASSERT_NE(menu, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(menu, "tray:quit")));
  EXPECT_TRUE(spin_until([&] { return exit_code_.has_value(); }, 10s));
  EXPECT_EQ(exit_code_, std::optional<int>(0));
  const auto written = zv_core::store::load_json(folder_.path() / "settings.json");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)["enabled"], zv_core::Json(false));
  // The core still answers here, since the exit handler only noted the status.
  EXPECT_TRUE(core_->call([](core::CoreState& s) { return s.quitting; }));
}

TEST_F(TrayInShell, TheApplicationMenuKeysReachTheCoreFromAWindow) {
  core_->call([](core::CoreState& state) { display::create_app_menu(state); });
  // Any window of the shell takes the keys; the settings key then opens the manager on its view.
  shell::WindowSpec spec;
  spec.label = "probe";
  spec.url = "about:blank";
  ASSERT_TRUE(app_->build_window(spec));
  GtkWidget* window = app_->gtk_window("probe");
  // Goes through the accelerator groups attached to the window, as a key press would, and gives
  // true only if one of them handled the key.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_comma, GDK_CONTROL_MASK));
  EXPECT_TRUE(spin_until(
      [&] {
        return core_->call([](core::CoreState& s) { return s.pending_manager_view; }) ==
               std::optional<std::string>("settings");
      },
      10s));
  // The probe was built by the test, the manager by the settings key; both are closed before
  // TearDown() lets go of the app.
  app_->destroy_window("probe");
  app_->destroy_window("manager");
}

}  // namespace
}  // namespace zorvane::testing
