// The tray as a panel sees it: a stand-in StatusNotifierWatcher on the test's own session bus takes
// the icon's registration, then reads the exported menu over com.canonical.dbusmenu, as GNOME's
// AppIndicator extension, KDE and Xfce do.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core_fixture.hpp"
#include "display/tray.hpp"
#include "main_loop.hpp"
#include "platform/tray_menu.hpp"
#include "private_bus.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using core::TrayItem;

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

struct CallResult {
  bool done = false;
  GVariant* value = nullptr;
  std::string error;
  ~CallResult() {
    if (value) g_variant_unref(value);
  }
};

// A bus call whose answer arrives while the main loop turns: the menu's server lives on this
// very thread, so a blocking call would never be answered.
std::shared_ptr<CallResult> call(GDBusConnection* bus, const std::string& name,
                                 const std::string& path, const char* interface, const char* method,
                                 GVariant* args) {
  auto result = std::make_shared<CallResult>();
  auto* held = new std::shared_ptr<CallResult>(result);
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      10'000, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        std::unique_ptr<std::shared_ptr<CallResult>> out(
            static_cast<std::shared_ptr<CallResult>*>(data));
        GError* error = nullptr;
        (*out)->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, &error);
        if (error) {
          (*out)->error = error->message;
          g_error_free(error);
        }
        (*out)->done = true;
      },
      held);
  spin_until([&] { return result->done; }, 30s);
  return result;
}

// The watcher a panel runs, on a bus connection of its own.
class FakeWatcher {
 public:
  FakeWatcher() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeWatcher::on_call, &FakeWatcher::on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeWatcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
  }
  ~FakeWatcher() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  bool ready() {
    return bus_ && spin_until([&] { return owned_; }, 20s);
  }
  bool registered() {
    return spin_until([&] { return !service_.empty(); }, 20s);
  }

  // A text property of the item (a string or an object path); empty when it cannot be read.
  std::string item_property(const char* name) {
    auto answer = call(bus_, service_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!answer->value) return "";
    GVariant* boxed = nullptr;
    g_variant_get(answer->value, "(v)", &boxed);
    std::string out = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(boxed, nullptr)
                          : "";
    g_variant_unref(boxed);
    return out;
  }

  // The item's menu as the panel would draw it; an error text when it cannot be read.
  std::string read_menu() {
    const std::string path = item_property("Menu");
    if (path.empty()) return "no menu property";
    auto layout = call(bus_, service_, path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout->value) return "no layout: " + layout->error;
    GVariant* root = g_variant_get_child_value(layout->value, 1);
    std::string out;
    describe_children(root, 0, out);
    g_variant_unref(root);
    return out;
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    // Only this program's tray: another test program on the same bus may have one too.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && self->is_ours(sender)) {
      const gchar* given = nullptr;
      g_variant_get(args, "(&s)", &given);
      // An item names either its object path (on the caller's connection) or a bus name.
      const bool is_path = given[0] == '/';
      self->service_ = is_path ? sender : given;
      self->item_path_ = is_path ? given : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static bool is_ours(const gchar* sender) {
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!shared) return false;
    const bool ours = g_strcmp0(g_dbus_connection_get_unique_name(shared), sender) == 0;
    g_object_unref(shared);
    return ours;
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
      return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  static std::string text_property(GVariant* props, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(props, key, "&s", &value) ? value : "";
  }

  // One line per shown item, in the shape the test's own walk of the items writes.
  static void describe_children(GVariant* node, int depth, std::string& out) {
    GVariant* children = g_variant_get_child_value(node, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      gboolean visible = TRUE, enabled = TRUE;
      g_variant_lookup(props, "visible", "b", &visible);
      g_variant_lookup(props, "enabled", "b", &enabled);
      out.append(static_cast<size_t>(depth) * 2, ' ');
      const std::string label = text_property(props, "label");
      if (text_property(props, "type") == "separator") {
        out += "---";
      } else if (text_property(props, "children-display") == "submenu") {
        out += "submenu " + label;
      } else if (text_property(props, "toggle-type") == "checkmark") {
        gint32 state = 0;
        g_variant_lookup(props, "toggle-state", "i", &state);
        out += std::string("check ") + (state == 1 ? "[x] " : "[ ] ") + label;
      } else {
        out += "item " + label;
      }
      if (!enabled) out += " (disabled)";
      if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
        GVariant* first = g_variant_get_child_value(keys, 0);
        gchar** parts = g_variant_dup_strv(first, nullptr);
        gchar* joined = g_strjoinv("+", parts);
        out += std::string(" <") + joined + ">";
        g_free(joined);
        g_strfreev(parts);
        g_variant_unref(first);
        g_variant_unref(keys);
      }
      if (!visible) out += " (hidden)";
      out += "\n";
      describe_children(child, depth + 1, out);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::string service_;
  std::string item_path_;
};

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

zv_core::Json deck(const std::string& id, const std::string& name, bool enabled, int total) {
  zv_core::Json out = zv_core::Json::object();
  out["id"] = id;
  out["name"] = name;
  out["enabled"] = enabled;
  out["counts"] = zv_core::Json::object();
  out["counts"]["total"] = total;
  return out;
}

struct MenuCase {
  const char* name;
  core::TrayInputs inputs;
  const char* first_line;
};

std::vector<MenuCase> menu_cases() {
  std::vector<MenuCase> cases;
  core::TrayInputs running;
  running.run_state["state"] = "running";
  running.today["shown"] = 12;
  running.decks.push_back(deck("d1", "英语", true, 40));
  running.decks.push_back(deck("d2", "日语", false, 7));
  running.reader["state"] = "off";
  running.enabled = true;
  running.interval_sec = 6;
  cases.push_back({"running", running, "item 弹幕正在飘 (disabled)"});

  core::TrayInputs off;
  off.run_state["state"] = "off";
  off.today["shown"] = 0;
  off.reader["state"] = "off";
  off.enabled = false;
  off.interval_sec = 15;
  cases.push_back({"off with no decks", off, "item 弹幕已关闭 (disabled)"});

  core::TrayInputs snoozed = running;
  snoozed.run_state["state"] = "snoozed";
  snoozed.run_state["until"] = 1'700'000'000'000;
  cases.push_back({"snoozed", snoozed, "item 已暂停，"});

  core::TrayInputs paused = running;
  paused.reader = zv_core::Json::object();
  paused.reader["state"] = "paused";
  paused.reader["bookId"] = "b1";
  paused.reader["title"] = "小王子";
  paused.reader["chapter"] = "第二章";
  paused.reader["progress"] = 0.25;
  paused.reader["left"] = zv_core::Json::object();
  paused.reader["left"]["minutes"] = 5;
  zv_core::Json book = zv_core::Json::object();
  book["id"] = "b1";
  book["title"] = "小王子";
  book["progress"] = 0.25;
  paused.books.push_back(book);
  book["id"] = "b2";
  book["title"] = "Dubliners";
  book["finished"] = true;
  paused.books.push_back(book);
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
    session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session_, nullptr);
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
  core::BuiltMenu first = core::build_gtk_menu(core::build_tray_items(cases[0].inputs), no_click);
  ASSERT_NE(first.menu, nullptr);
  core::TrayIcon icon(icons_.path(), first.menu, true);
  ASSERT_TRUE(watcher.registered());
  // The icon the panel draws is the symbolic one, from the folder the tray wrote it to.
  EXPECT_EQ(watcher.item_property("IconName"), core::tray_symbolic_name(true));
  EXPECT_EQ(watcher.item_property("IconThemePath"), icons_.path().string());
  // Each state replaces the menu, as the refresh does; the panel then reads the new one.
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = core::build_tray_items(c.inputs);
    if (&c != &cases[0]) {
      core::BuiltMenu built = core::build_gtk_menu(items, no_click);
      ASSERT_NE(built.menu, nullptr);
      icon.set_menu(built.menu);
    }
    std::string expected;
    expect_shown(items, 0, expected);
    std::string seen;
    spin_until([&] { return (seen = watcher.read_menu()) == expected; }, 20s);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(seen.starts_with(c.first_line)) << seen;
    EXPECT_EQ(seen.find("(hidden)"), std::string::npos);
  }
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
  core::TrayInputs in = menu_cases()[0].inputs;
  in.shortcut_toggle = "Ctrl+Option+,";
  core::BuiltMenu built =
      core::build_gtk_menu(core::build_tray_items(in), [](const std::string&) {});
  ASSERT_NE(built.menu, nullptr);
  core::TrayIcon icon(icons_.path(), built.menu, true);
  ASSERT_TRUE(watcher.registered());
  std::string seen;
  spin_until([&] { return (seen = watcher.read_menu()).find("显示弹幕") != std::string::npos; },
             20s);
  EXPECT_NE(seen.find("check [x] 显示弹幕 <Control+Alt+comma>\n"), std::string::npos) << seen;
}

}  // namespace
}  // namespace zorvane::testing
