// The tray as a panel sees it: a stand-in StatusNotifierWatcher on the test's own session bus takes
// the icon's registration, then reads the exported menu over com.canonical.dbusmenu, as GNOME's
// AppIndicator extension, KDE and Xfce do.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core_fixture.hpp"
#include "display/tray_model.hpp"
#include "main_loop.hpp"
#include "platform/tray_menu.hpp"
#include "private_bus.hpp"
#include "tray_deck.hpp"
#include "tray_host.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using display::TrayItem;

// What a panel should show for the items: every item visible, labels as disabled entries.
void expect_shown(const std::vector<TrayItem>& items, int depth, std::string& out) {
  for (const TrayItem& item : items) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    switch (item.kind) {
      case TrayItem::Kind::separator:
        out += "---\n";
        continue;
      case TrayItem::Kind::label:
        out += "item " + item.text + " (disabled)";
        break;
      case TrayItem::Kind::normal:
        out += "item " + item.text;
        break;
      case TrayItem::Kind::check:
        out += std::string("check ") + (item.checked ? "[x] " : "[ ] ") + item.text;
        break;
      case TrayItem::Kind::submenu:
        out += "submenu " + item.text;
        break;
    }
    if (!item.enabled && item.kind != TrayItem::Kind::label) out += " (disabled)";
    out += "\n";
    expect_shown(item.children, depth + 1, out);
  }
}

struct MenuCase {
  const char* name;
  display::TrayInputs inputs;
  const char* first_line;
};

std::vector<MenuCase> menu_cases() {
  std::vector<MenuCase> cases;
  display::TrayInputs running;
  running.run.mode = engine::RunMode::running;
  running.today.shown = 12;
  running.decks.push_back(tray_deck("d1", "英语", true, 40));
  running.decks.push_back(tray_deck("d2", "日语", false, 7));
  running.enabled = true;
  running.interval_sec = 6;
  cases.push_back({"running", running, "item 弹幕正在飘 (disabled)"});

  display::TrayInputs off;
  off.run.mode = engine::RunMode::off;
  off.enabled = false;
  off.interval_sec = 15;
  cases.push_back({"off with no decks", off, "item 弹幕已关闭 (disabled)"});

  display::TrayInputs snoozed = running;
  snoozed.run = {engine::RunMode::snoozed, 1'700'000'000'000};
  cases.push_back({"snoozed", snoozed, "item 已暂停，"});

  display::TrayInputs paused = running;
  paused.reader.state = zv_core::reader::ReaderState::paused;
  paused.reader.book_id = "b1";
  paused.reader.title = "小王子";
  paused.reader.chapter = "第二章";
  paused.reader.progress = 0.25;
  paused.reader.left = zv_core::reader::ReadingStatus::Left{{}, "第一章", 5};
  paused.books.push_back({"b1", "小王子", 0.25, false});
  paused.books.push_back({"b2", "Dubliners", 0.25, true});
  cases.push_back({"a book paused", paused, "item 书停着《小王子》 (disabled)"});
  return cases;
}

class TrayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(bus_.ok()) << "no dbus-daemon";
    // The program is on the session bus (as a GApplication) before it makes its tray; the
    // indicator counts on that connection being there when it meets the watcher.
    // GLib forgets its connection to the last test's bus, gone with that test, only once this
    // thread has handled the connection's "closed" signal.
    spin_until(
        [&] {
          if (session_) g_object_unref(session_);
          session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
          return session_ && !g_dbus_connection_is_closed(session_);
        },
        10s);
    ASSERT_NE(session_, nullptr);
    ASSERT_FALSE(g_dbus_connection_is_closed(session_)) << "still the last test's bus";
    // The bus ends with the test, while GLib may still hold its connection.
    g_dbus_connection_set_exit_on_close(session_, FALSE);
  }
  void TearDown() override {
    if (session_) g_object_unref(session_);
  }
  // Its own bus: the watcher's well-known name is this test's alone.
  zv_test::PrivateBus bus_;
  TempFolder icons_;
  GDBusConnection* session_ = nullptr;
};

TEST_F(TrayHost, TheMenuAPanelReadsShowsEveryItemAsTheStateSays) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.ready()) << "no session bus";
  const auto cases = menu_cases();
  const auto no_click = [](const std::string&) {};
  shell::BuiltMenu first =
      shell::build_gtk_menu(display::build_tray_items(cases[0].inputs), no_click);
  ASSERT_NE(first.menu, nullptr);
  shell::TrayIcon icon(icons_.path(), first.menu, true);
  ASSERT_TRUE(watcher.registered());
  // The icon the panel draws is the symbolic one, from the folder the tray wrote it to.
  EXPECT_EQ(watcher.item_property("IconName"), shell::tray_symbolic_name(true));
  EXPECT_EQ(watcher.item_property("IconThemePath"), icons_.path().string());
  // Each state of another shape fills the menu anew, as the refresh does; the panel then reads
  // the new items, and the icon stays registered as it was.
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = display::build_tray_items(c.inputs);
    if (&c != &cases[0]) {
      ASSERT_FALSE(shell::update_gtk_menu(icon.menu(), items));
      ASSERT_EQ(shell::refill_gtk_menu(icon.menu(), items, no_click), std::nullopt);
    }
    std::string expected;
    expect_shown(items, 0, expected);
    std::string seen;
    spin_until([&] { return (seen = watcher.read_menu()) == expected; }, 20s);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(seen.starts_with(c.first_line)) << seen;
    EXPECT_EQ(seen.find("(hidden)"), std::string::npos);
  }
  // A state of the same shape changes the menu in place, and the panel reads that too.
  display::TrayInputs changed = cases.back().inputs;
  changed.today.shown = 13;
  changed.decks[0].enabled = false;
  changed.decks[1].enabled = true;
  changed.enabled = false;
  const auto items = display::build_tray_items(changed);
  ASSERT_TRUE(shell::update_gtk_menu(icon.menu(), items));
  std::string expected;
  expect_shown(items, 0, expected);
  std::string seen;
  spin_until([&] { return (seen = watcher.read_menu()) == expected; }, 20s);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(watcher.registrations(), 1);
  // Set ZV_TRAY_SCREENSHOT to a file name to keep a picture of the last menu as GTK draws it.
  if (const char* picture = std::getenv("ZV_TRAY_SCREENSHOT")) {
    GdkRectangle at{40, 10, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(icon.menu()), gdk_get_default_root_window(), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    spin_until([&] { return gtk_widget_get_mapped(icon.menu()); }, 10s);
    spin_for(500ms);
    const std::string command = std::string("import -window root '") + picture + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    gtk_menu_popdown(GTK_MENU(icon.menu()));
  }
}

TEST_F(TrayHost, TheToggleShowsItsKeyToThePanel) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.ready()) << "no session bus";
  display::TrayInputs in = menu_cases()[0].inputs;
  in.shortcut_toggle = "Ctrl+Option+,";
  shell::BuiltMenu built =
      shell::build_gtk_menu(display::build_tray_items(in), [](const std::string&) {});
  ASSERT_NE(built.menu, nullptr);
  shell::TrayIcon icon(icons_.path(), built.menu, true);
  ASSERT_TRUE(watcher.registered());
  std::string seen;
  spin_until([&] { return (seen = watcher.read_menu()).find("显示弹幕") != std::string::npos; },
             20s);
  EXPECT_NE(seen.find("check [x] 显示弹幕 <Control+Alt+comma>\n"), std::string::npos) << seen;
}

}  // namespace
}  // namespace zorvane::testing
