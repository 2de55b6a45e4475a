/*
 * Hands paths to the desktop as file URIs, from tasks posted to the main thread. A reveal first
 * asks the file manager over the session bus; with no bus, or when that call fails, the parent
 * folder is launched instead. Each posted task holds its own copy of the path, so the caller's may
 * be gone by the time it runs.
 */
#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace zorvane::shell {

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

// On the main thread, where GIO's asynchronous calls get their answers.
void launch_default(const std::filesystem::path& path) {
  g_app_info_launch_default_for_uri_async(file_uri(path).c_str(), nullptr, nullptr, nullptr,
                                          nullptr);
}

struct RevealCall {
  std::filesystem::path file;
};

// Takes back ownership of the RevealCall, so it is freed on both paths. The finish call gives
// either a reply or an error, so the error is set once the reply is ruled out. A timeout arrives
// here as an error too.
void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_error_free(error);
  launch_default(call->file.parent_path());
}

void show_items(const std::filesystem::path& file) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    launch_default(file.parent_path());
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri(file).c_str());
  g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, on_show_items_done, new RevealCall{file});
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace

void reveal_in_file_manager(mac::MainQueue& queue, const std::filesystem::path& file) {
  mac::post_to_main_thread(queue, [file] { show_items(file); });
}

void open_with_default_app(mac::MainQueue& queue, const std::filesystem::path& path) {
  mac::post_to_main_thread(queue, [path] { launch_default(path); });
}

std::filesystem::path documents_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

}  // namespace zorvane::shell
