// Loaded by WebKit into each of our web processes. A large JSON answer arrives here as a memory
// file, and the value is made straight in the page's script world by JavaScriptCore's JSON
// parser: no script text, no copy through the message channel, and nothing in the answer can
// ever run. The page's bridge then finds the value under its reply id. Each page also tells
// the program the id of the process it lives in.

#include <gio/gunixfdlist.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

namespace {

constexpr const char* kMessageName = "zv-reply";
constexpr const char* kProcessMessageName = "zv-process";
constexpr const char* kContextKey = "zv-main-context";

// "zorvane://": given by the shell, so only pages of our own scheme are ever answered here.
std::string own_prefix;

bool own_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return !own_prefix.empty() && uri && std::string_view(uri).starts_with(own_prefix);
}

// The whole memory file as one NUL-ended text of the length the shell gave; nothing when the
// file is not that.
class MappedText {
 public:
  MappedText(int fd, guint64 length) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || static_cast<guint64>(info.st_size) != length + 1) return;
    // Populated at once: the parser reads every page, and one call costs less than a fault each.
    void* map = mmap(nullptr, length + 1, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return;
    map_ = map;
    size_ = length + 1;
  }
  ~MappedText() {
    if (map_) munmap(map_, size_);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  const char* text() const {
    if (!map_) return nullptr;
    const auto* bytes = static_cast<const char*>(map_);
    return bytes[size_ - 1] == '\0' ? bytes : nullptr;
  }

 private:
  void* map_ = nullptr;
  size_t size_ = 0;
};

void reply(WebKitUserMessage* message, bool delivered) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kMessageName, g_variant_new_boolean(delivered)));
}

// Hands `{id, value}` to the bridge's `__zvReply`; false when the page has none or the text was
// not JSON.
bool deliver(JSCContext* context, const char* id, const char* text) {
  jsc_context_clear_exception(context);
  JSCValue* receiver = jsc_context_get_value(context, "__zvReply");
  bool delivered = false;
  if (jsc_value_is_function(receiver)) {
    // JavaScriptCore's JSON parser over the mapped text in place: measured here it makes the
    // value faster than handing the page's JSON.parse a string made from the same bytes.
    if (JSCValue* value = jsc_value_new_from_json(context, text)) {
      JSCValue* answer = jsc_value_new_object(context, nullptr, nullptr);
      JSCValue* id_value = jsc_value_new_string(context, id);
      jsc_value_object_set_property(answer, "id", id_value);
      jsc_value_object_set_property(answer, "value", value);
      JSCValue* result = jsc_value_function_call(receiver, JSC_TYPE_VALUE, answer, G_TYPE_NONE);
      delivered = jsc_context_get_exception(context) == nullptr;
      if (result) g_object_unref(result);
      g_object_unref(id_value);
      g_object_unref(answer);
      g_object_unref(value);
    }
  }
  jsc_context_clear_exception(context);
  g_object_unref(receiver);
  return delivered;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != kMessageName) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!own_page(page) || !context || !parameters || !files ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)"))) {
    reply(message, false);
    return TRUE;
  }
  const char* id = nullptr;
  guint64 length = 0;
  g_variant_get(parameters, "(&st)", &id, &length);
  const int fd = g_unix_fd_list_get(files, 0, nullptr);
  bool delivered = false;
  {
    const MappedText mapped(fd, length);
    if (const char* text = mapped.text()) delivered = deliver(context, id, text);
  }
  if (fd >= 0) close(fd);
  reply(message, delivered);
  return TRUE;
}

// The main frame's context of the page's own world, where the bridge lives; a new document
// brings a new one.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kContextKey, webkit_frame_get_js_context(frame),
                         g_object_unref);
}

// The program cannot ask WebKit which process a view lives in; it learns it from here, to
// read how much memory the process holds.
void tell_process_id(WebKitWebPage* page) {
  WebKitUserMessage* message =
      webkit_user_message_new(kProcessMessageName, g_variant_new_int64(getpid()));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  tell_process_id(page);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  // A page stuck in a script never gets to hear that the program has gone, and would run on,
  // still growing, until WebKit's own watchdog ends it seconds later: the kernel ends this
  // process as soon as the program's thread that started it ends, whatever ends the program (a
  // quit, a signal, a crash). WebKit starts its web processes from the GTK thread, the program's
  // main thread, so that is the program's end. A program gone before this line leaves a process
  // with no page yet, which ends by itself once its connection closes.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
    own_prefix = std::string(g_variant_get_string(data, nullptr)) + "://";
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
