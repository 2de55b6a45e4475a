#pragma once
// A panel's tray host on the session bus: a stand-in StatusNotifierWatcher takes an item's
// registration, reads the item's exported menu over com.canonical.dbusmenu (as GNOME's
// AppIndicator extension, KDE and Xfce do) and clicks its items.

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "main_loop.hpp"

namespace zorvane::testing {

using namespace std::chrono_literals;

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
inline std::shared_ptr<CallResult> call(GDBusConnection* bus, const std::string& name,
                                        const std::string& path, const char* interface,
                                        const char* method, GVariant* args) {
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

// The watcher a panel runs, on a bus connection of its own. It answers on a thread of its own,
// as a panel is another process: an item may call it at any time, and a test busy waiting on the
// display or on files would otherwise leave the call to time out (which the item reports as a
// warning).
class FakeWatcher {
 public:
  // Only this very process's tray, when other test programs on the bus may have one too.
  explicit FakeWatcher(bool this_process_only = true)
      : this_process_only_(this_process_only),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> set_up;
    server_ = std::thread([this, &set_up] {
      g_main_context_push_thread_default(context_);
      serve();
      set_up.set_value();
      g_main_loop_run(loop_);
      stop_serving();
      g_main_context_pop_thread_default(context_);
    });
    set_up.get_future().wait();
  }
  ~FakeWatcher() {
    // Through the loop itself, so that a quit coming before the loop runs is not lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    server_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  bool ready() {
    return bus_ && spin_until([&] { return owned_.load(); }, 20s);
  }
  bool registered() {
    return spin_until([&] { return !item().first.empty(); }, 20s);
  }
  // How many times an item has registered: once per appearance of the host, unless the item
  // was built again (which a panel may show as a new icon, in another place).
  int registrations() const { return registrations_; }

  // A text property of the item (a string or an object path); empty when it cannot be read.
  std::string item_property(const char* name) {
    const auto [service, path] = item();
    auto answer = call(bus_, service, path, "org.freedesktop.DBus.Properties", "Get",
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

  // Clicks the shown item with this label, as a panel does; false when there is none.
  bool click(const std::string& label) {
    const std::string path = item_property("Menu");
    if (path.empty()) return false;
    auto layout = call(bus_, item().first, path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout->value) return false;
    GVariant* root = g_variant_get_child_value(layout->value, 1);
    const int id = find_item(root, label);
    g_variant_unref(root);
    if (id < 0) return false;
    auto clicked = call(bus_, item().first, path, "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    return clicked->value != nullptr;
  }

  // Waits until the menu shows this text, as a user waits for the menu to fill; false when it
  // never does. `menu` is left holding the menu read last.
  bool menu_shows(const std::string& text, std::string& menu) {
    return spin_until([&] { return (menu = read_menu()).find(text) != std::string::npos; }, 30s);
  }

  // Clicks the item with this label once the menu shows it; false when it never does.
  bool click_when_shown(const std::string& label) {
    std::string menu;
    return menu_shows(label, menu) && click(label);
  }

  // The item's menu as the panel would draw it; an error text when it cannot be read.
  std::string read_menu() {
    const std::string path = item_property("Menu");
    if (path.empty()) return "no menu property";
    auto layout = call(bus_, item().first, path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout->value) return "no layout: " + layout->error;
    GVariant* root = g_variant_get_child_value(layout->value, 1);
    std::string out;
    describe_children(root, 0, out);
    g_variant_unref(root);
    return out;
  }

 private:
  void serve() {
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
  void stop_serving() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  // The registered item's bus name and object path; empty before it has registered.
  std::pair<std::string, std::string> item() {
    std::lock_guard lock(item_mutex_);
    return {service_, item_path_};
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 &&
        (!self->this_process_only_ || is_ours(sender))) {
      const gchar* given = nullptr;
      g_variant_get(args, "(&s)", &given);
      // An item names either its object path (on the caller's connection) or a bus name.
      const bool is_path = given[0] == '/';
      std::lock_guard lock(self->item_mutex_);
      ++self->registrations_;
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

  // The id of the first item with the label, depth first; -1 when there is none.
  static int find_item(GVariant* node, const std::string& label) {
    GVariant* children = g_variant_get_child_value(node, 2);
    int found = -1;
    for (gsize i = 0; i < g_variant_n_children(children) && found < 0; ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      gint32 id = -1;
      g_variant_get_child(child, 0, "i", &id);
      found = text_property(props, "label") == label ? id : find_item(child, label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    return found;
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

  bool this_process_only_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread server_;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  std::atomic<bool> owned_ = false;
  std::atomic<int> registrations_ = 0;
  std::mutex item_mutex_;
  std::string service_;  // guarded by item_mutex_, as is item_path_
  std::string item_path_;
};

}  // namespace zorvane::testing
