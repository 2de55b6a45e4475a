// Showing an exported file: the file manager on the session bus is asked over
// org.freedesktop.FileManager1 for the file's URI; a stand-in owns that name here.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_loop.hpp"
#include "platform/file_manager.hpp"
#include "platform/main_queue.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>";

// Owns the file manager's name and writes down every ShowItems call.
class FakeFileManager {
 public:
  FakeFileManager() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    info_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_, shell::kFileManagerPath, info_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The answer comes through the main loop, so owned is still false when the constructor
    // returns. The object is registered first, so a caller that sees the name finds the object
    // too.
    owner_ = g_bus_own_name_on_connection(
        bus_, shell::kFileManagerName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeFileManager*>(data)->owned = true;
        },
        nullptr, this, nullptr);
  }
  ~FakeFileManager() {
    if (!bus_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  bool has_bus() const { return bus_ != nullptr; }
  bool owned = false;
  std::vector<std::string> shown;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The array comes back as an iterator that must be freed here, while the & strings point
      // into parameters and are copied by push_back.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri))
        self->shown.push_back(uri);
      g_variant_iter_free(uris);
    }
    // ShowItems declares no out arguments, so a null value serves as its empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

TEST(FileManagerReveal, TheFileIsShownByItsUriAndNeverRun) {
  FakeFileManager manager;
  if (!manager.has_bus()) GTEST_SKIP() << "no session bus";
  ASSERT_TRUE(spin_until([&] { return manager.owned; }));
  mac::MainQueue queue;
  shell::reveal_in_file_manager(queue, "/tmp/my decks/-R 日语.csv");
  ASSERT_TRUE(spin_until([&] { return !manager.shown.empty(); }));
  // The space becomes %20 and each Chinese character its three UTF-8 bytes, 日 giving %E6%97%A5;
  // the leading dash stays as it is.
  EXPECT_EQ(manager.shown,
            std::vector<std::string>{"file:///tmp/my%20decks/-R%20%E6%97%A5%E8%AF%AD.csv"});
}

}  // namespace
}  // namespace zorvane::testing
