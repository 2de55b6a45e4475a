#include "platform/shell.hpp"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <random>

#include "desktop/page_reply.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_drops.hpp"
#include "platform/tooltips.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace zorvane::shell {

struct App::Window {
  App* app = nullptr;
  std::string label;
  std::string key;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool shared_process = false;
  // Which of the shared processes the view runs in (see App::start_shared_generation).
  uint64_t generation = 0;
  bool allow_autoplay = false;
  bool composited = false;  // the view's paint path, fixed when it was made
  // Whether the view may serve a later window once this one closes (see App::keep_view).
  bool view_reusable = false;
  // Handlers that hold their own data on the view: the file picker's and the file drops'.
  std::vector<gulong> view_handlers;
  std::optional<int> process_id;  // as our web process module reported it
  Rgba background;                // an opaque window's, painted behind its view
  std::function<bool(const std::string&)> on_navigate;
  std::function<void(const std::string&)> on_new_window;
  std::function<void(PageLoad, const std::string&)> on_page_load;
  std::function<void()> on_close_request;
};

std::string random_key() {
  std::random_device source;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    uint32_t word = source();
    for (int nibble = 0; nibble < 8; ++nibble, word >>= 4)
      key += kHex[word & 0xF];
  }
  return key;
}

namespace {

constexpr const char* kHandlerName = "zorvane";
// Views kept for later windows, of each kind: of their own process, of the shared one (see
// App::keep_view).
constexpr size_t kSpareViewsOfAKind = 2;
// Page commands whose body or answer is raw bytes travel as a POST to this path of our
// scheme: a script message carries only what JSON can (a Uint8Array arrives as an object of
// numbered keys).
constexpr std::string_view kInvokePath = "/__zv/invoke/";

// Our web processes repaint all day (flying cards, a scrolling book), and WebKit keeps what it
// painted and laid out in caches it trims only under memory pressure, which by default starts at
// a third of the machine's memory (up to 3 GB): the shared process grew as long as cards flew, and
// each book read on the band left some behind. WebKit reads a process's anonymous memory every
// poll; past the conservative line it trims those caches, past the strict line it also collects
// all the page's garbage at once (blocking the page while it does) and hands free memory back.
// The shared process composites the overlay pages on every machine (see App::composites) and
// holds more than the conservative line while cards fly, so its caches are trimmed at every poll,
// which the cards do not feel. The strict line stays far enough above that it is only a backstop.
constexpr guint kWebProcessMemoryLimitMib = 300;
constexpr double kTrimCachesPast = 0.3;  // of the limit: 90 MiB
constexpr double kReleaseAllPast = 0.6;  // 180 MiB

WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMib);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kTrimCachesPast);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kReleaseAllPast);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

std::string take_string(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::optional<std::string> property_string(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) out = take_string(value);
  if (value) g_object_unref(value);
  return out;
}

std::map<std::string, std::string> property_headers(JSCValue* object, const char* name) {
  std::map<std::string, std::string> out;
  JSCValue* headers = jsc_value_object_get_property(object, name);
  if (headers && jsc_value_is_object(headers)) {
    gchar** keys = jsc_value_object_enumerate_properties(headers);
    for (gchar** key = keys; key && *key; ++key) {
      if (auto text = property_string(headers, *key)) {
        gchar* lower = g_ascii_strdown(*key, -1);
        out[lower] = *text;
        g_free(lower);
      }
    }
    g_strfreev(keys);
  }
  if (headers) g_object_unref(headers);
  return out;
}

std::string web_view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// The bridge's private posters: the key lives in this closure and nowhere else.
std::string wrap_bridge(const std::string& key, const std::string& script) {
  return "(function () {\n\"use strict\";\n"
         "const handler = window.webkit && window.webkit.messageHandlers &&\n"
         "  window.webkit.messageHandlers." +
         std::string(kHandlerName) +
         ";\n"
         "if (!handler) return;\n"
         "const post = handler.postMessage.bind(handler);\n"
         "const send = window.fetch.bind(window);\n"
         "const key = \"" +
         key +
         "\";\n"
         "const __zvPost = (cmd, args, headers, rid) => post({ key, cmd, args, headers, rid });\n"
         "const __zvPostError = (text) => post({ key, pageError: String(text) });\n"
         "const __zvPostRaw = (cmd, body, headers) => send(\"" +
         page_url(kInvokePath.substr(1)) +
         "\" + encodeURIComponent(cmd), {\n"
         "  method: \"POST\", body, headers: Object.assign({}, headers, { \"x-zv-key\": key }) "
         "});\n" +
         script + "\n})();\n";
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view type,
                       int status = 200) {
  const gsize size = bytes.size();
  auto* owned = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (status != 200) webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void serve_asset(const App& app, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> bytes;
  if (uri && path && classify_page(uri) == PageOrigin::own) bytes = read_asset(app.pages(), path);
  if (!bytes) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with_bytes(request, std::move(*bytes), mime_type(path));
}

// Nothing when the body grows past the cap: a page cannot make the program hold more.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, size_t expected) {
  constexpr size_t kCap = zv_core::bookshelf::kImportFileCap;
  std::string out;
  if (expected > kCap) return std::nullopt;
  out.reserve(expected);
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return out;
  std::string chunk(1 << 16, '\0');
  bool over = false;
  for (;;) {
    const gssize got = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, nullptr);
    if (got <= 0) break;
    if (out.size() + static_cast<size_t>(got) > kCap) {
      over = true;
      break;
    }
    out.append(chunk.data(), static_cast<size_t>(got));
  }
  g_object_unref(stream);
  if (over) return std::nullopt;
  return out;
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    gchar* lower = g_ascii_strdown(name, -1);
    out[lower] = value;
    g_free(lower);
  }
  return out;
}

constexpr const char* kPageReplyMessage = "zv-reply";
constexpr const char* kProcessMessage = "zv-process";
constexpr const char* kUnreadableAnswer = "the answer could not be read";

// Our web process module lives in "webext" next to the program; tests and benchmarks run it
// from the build tree.
// A page's arguments as JSON text; text the reader refuses (nesting beyond its bound, broken
// syntax) is answered with the reason and reaches no command.
zv_core::Result<Json> read_arguments(std::string_view text) {
  auto parsed = zv_core::json::parse_json(zv_core::text::sanitize_utf8(text));
  if (!parsed) return zv_core::Error{{}, "参数读不出：" + parsed.error().message};
  return parsed;
}

std::optional<std::filesystem::path> web_extension_folder() {
  std::error_code error;
  if (const auto program = login_item::own_executable()) {
    const std::filesystem::path beside = program->parent_path() / "webext";
    if (std::filesystem::is_directory(beside, error)) return beside;
  }
  const std::filesystem::path built = ZV_WEBEXT_BUILD_FOLDER;
  if (std::filesystem::is_directory(built, error)) return built;
  return std::nullopt;
}

void initialize_web_extensions(WebKitWebContext* context, gpointer) {
  if (const auto folder = web_extension_folder())
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  const std::string scheme(kScheme);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(scheme.c_str()));
}

}  // namespace

struct ShellCallbacks {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).starts_with(kInvokePath))
      app->on_invoke_request(request);
    else
      serve_asset(*app, request);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<App::Window*>(data);
    window->app->on_message(*window, value, reply);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<App::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (window->on_new_window) window->on_new_window(url);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (window->on_navigate && !window->on_navigate(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<App::Window*>(data);
    if (!window->on_page_load) return;
    if (event == WEBKIT_LOAD_STARTED) window->on_page_load(PageLoad::started, web_view_uri(view));
    if (event == WEBKIT_LOAD_FINISHED) window->on_page_load(PageLoad::finished, web_view_uri(view));
  }

  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer data) {
    auto* window = static_cast<App::Window*>(data);
    App& app = *window->app;
    if (window->shared_process && window->generation == app.shared_generation_)
      app.drop_spare_views(true);
    if (window->app->events_.page_ended) window->app->events_.page_ended(window->label);
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::string_view(webkit_user_message_get_name(message)) != kProcessMessage) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT64))
      static_cast<App::Window*>(data)->process_id =
          static_cast<int>(g_variant_get_int64(parameters));
    return TRUE;
  }

  // Camera and microphone requests are refused for every window, without asking.
  static gboolean deny_media_capture(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean on_draw_background(GtkWidget*, cairo_t* cairo, gpointer data) {
    const Rgba& color = static_cast<App::Window*>(data)->background;
    cairo_set_source_rgb(cairo, color.red, color.green, color.blue);
    cairo_paint(cairo);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<App::Window*>(data);
    if (window->on_close_request) window->on_close_request();
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<App::Window*>(data);
    window->app->on_destroyed(window->label);
  }
};

void Responder::answer(Answer answer) const {
  if (queue_->is_main_thread()) {
    app_->finish_reply(id_, std::move(answer));
    return;
  }
  queue_->post([app = app_, id = id_, answer = std::move(answer)]() mutable {
    app->finish_reply(id, std::move(answer));
  });
}

App::App(AssetPack pages, AssetPack bridge, bool gpu)
    : queue_(std::make_shared<mac::MainQueue>()), pages_(pages), bridge_(bridge), gpu_(gpu) {
  context_ = new_web_context();
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(initialize_web_extensions),
                   nullptr);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(),
                                         ShellCallbacks::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

App::~App() {
  queue_->close();
  events_ = {};
  closing_ = true;
  while (!windows_.empty())
    destroy_window(windows_.begin()->first);
  for (const auto& spare : spare_views_)
    release_view(*spare, true);
  std::vector<uint64_t> waiting;
  for (const auto& [id, wait] : message_waits_)
    waiting.push_back(id);
  for (const auto& [id, wait] : scheme_waits_)
    waiting.push_back(id);
  for (const uint64_t id : waiting)
    finish_reply(id, ErrorText{desktop::kQuittingError});
  g_object_unref(context_);
}

void App::request_exit(int code) {
  if (exit_handler_) exit_handler_(code);
}

void App::menu_event(const std::string& id) {
  if (events_.menu_event) events_.menu_event(id);
}

namespace {

gboolean on_app_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* target = static_cast<std::pair<App*, std::string>*>(data);
  target->first->menu_event(target->second);
  return TRUE;
}

void bind_app_accelerators(App& app, GtkWidget* window,
                           const std::vector<AppAccelerator>& accelerators) {
  if (accelerators.empty()) return;
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const AppAccelerator& entry : accelerators) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
    if (key == 0) continue;
    auto* target = new std::pair<App*, std::string>(&app, entry.id);
    GClosure* closure = g_cclosure_new(
        G_CALLBACK(on_app_accelerator), target,
        [](gpointer data, GClosure*) { delete static_cast<std::pair<App*, std::string>*>(data); });
    gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, closure);
  }
  gtk_window_add_accel_group(GTK_WINDOW(window), group);
  g_object_unref(group);
}

}  // namespace

WebKitUserContentManager* App::new_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  return content;
}

// Without a GPU, compositing runs GL emulated on the processor: a whole core for one flying card
// and some 75 MiB more in the pages' process. An opaque page paints as well without it. A page
// in a transparent window does not: painted without compositing, WebKit never clears what a
// moving element uncovered, and every card and the reading band drag a trail of their earlier
// frames. Those pages are composited whatever the machine.
bool App::composites(const WindowSpec& spec) const {
  return gpu_ || spec.background.alpha < 1;
}

WebKitWebView* App::new_web_view(const WindowSpec& spec, WebKitUserContentManager* content) {
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", spec.allow_autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
      nullptr);
  // A related view starts in its relative's web process and takes its relative's context
  // (WebKit refuses to be given both); each view keeps its own content manager, so messages
  // still tell their window.
  WebKitWebView* relative = spec.shared_process ? shared_process_view(shared_generation_) : nullptr;
  const char* origin = relative ? "related-view" : "web-context";
  const gpointer origin_value =
      relative ? static_cast<gpointer>(relative) : static_cast<gpointer>(context_);
  // Settings are given at construction: a related view changed afterwards took its whole process
  // down.
  WebKitSettings* settings = webkit_settings_new();
  if (!composites(spec))
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, origin, origin_value,
                                            "user-content-manager", content, "website-policies",
                                            policies, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  quiet_tooltips_after_clicks(view);
  return view;
}

// Everything a window hangs on its view and content manager, taken off again by name in
// App::on_destroyed.
void App::connect_view(Window& window, const WindowSpec& spec) {
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(window.content, signal.c_str(), G_CALLBACK(ShellCallbacks::on_message), &window);
  if (!spec.init_script.empty()) {
    const std::string source = wrap_bridge(window.key, spec.init_script);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);
  }
  const GdkRGBA background{spec.background.red, spec.background.green, spec.background.blue,
                           spec.background.alpha};
  webkit_web_view_set_background_color(window.view, &background);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy),
                   &window);
  g_signal_connect(window.view, "create", G_CALLBACK(ShellCallbacks::on_create), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed),
                   &window);
  g_signal_connect(window.view, "web-process-terminated",
                   G_CALLBACK(ShellCallbacks::on_process_terminated), &window);
  g_signal_connect(window.view, "user-message-received",
                   G_CALLBACK(ShellCallbacks::on_user_message), &window);
  g_signal_connect(window.view, "permission-request",
                   G_CALLBACK(ShellCallbacks::deny_media_capture), &window);
}

std::unique_ptr<App::Window> App::take_spare_view(const WindowSpec& spec) {
  const auto it = std::find_if(spare_views_.begin(), spare_views_.end(), [&](const auto& spare) {
    return spare->shared_process == spec.shared_process &&
           spare->allow_autoplay == spec.allow_autoplay && spare->composited == composites(spec);
  });
  if (it == spare_views_.end()) return nullptr;
  std::unique_ptr<Window> spare = std::move(*it);
  spare_views_.erase(it);
  return spare;
}

// WebKitGTK never frees part of what it makes for each new web view (closures and signal
// handlers of its own, some 20 KiB a view), so a program that built a window for every visit or
// every hover grew by that much each time. A closed window's view is kept instead, and the next
// window of its kind takes it: the program holds at most a few views it is not showing, and
// nothing grows with the visits.
//
// A view of its own process has that process ended. A view of the shared process cannot end it
// for the others, so its page is replaced by a blank one; it serves only while the process has a
// window of ours, so that it neither keeps a process alive that the program let go nor brings a
// new window into a process that has ended (App::drop_spare_views).
void App::keep_view(Window& window) {
  webkit_user_content_manager_remove_all_scripts(window.content);
  g_object_ref(window.view);
  gtk_container_remove(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  auto spare = std::make_unique<Window>();
  spare->view = window.view;
  spare->content = window.content;
  spare->shared_process = window.shared_process;
  spare->allow_autoplay = window.allow_autoplay;
  spare->composited = window.composited;
  if (window.shared_process)
    webkit_web_view_load_uri(window.view, "about:blank");
  else  // ended by the time the call returns: the next page starts a new process
    webkit_web_view_terminate_web_process(window.view);
  spare_views_.push_back(std::move(spare));
}

bool App::may_keep_view(const Window& window) const {
  if (!window.view_reusable || closing_) return false;
  // A view of a process being let go would keep it alive: the kept views of the shared process
  // are all of the current one.
  if (window.shared_process && window.generation != shared_generation_) return false;
  return std::count_if(spare_views_.begin(), spare_views_.end(), [&](const auto& spare) {
           return spare->shared_process == window.shared_process;
         }) < static_cast<std::ptrdiff_t>(kSpareViewsOfAKind);
}

void App::drop_spare_views(bool shared_process) {
  std::erase_if(spare_views_, [&](const std::unique_ptr<Window>& spare) {
    if (spare->shared_process != shared_process) return false;
    release_view(*spare, true);
    return true;
  });
}

void App::release_view(Window& window, bool owned) {
  webkit_user_content_manager_unregister_script_message_handler(window.content, kHandlerName);
  g_object_unref(window.content);
  if (!owned) return;
  gtk_widget_destroy(GTK_WIDGET(window.view));
  g_object_unref(window.view);
}

zv_core::Result<void> App::build_window(
    const WindowSpec& spec, const std::function<void(WebKitWebView* view)>& before_load) {
  if (windows_.count(spec.label))
    return zv_core::Error{{}, "a window labelled " + spec.label + " already exists"};
  auto window = std::make_unique<Window>();
  window->app = this;
  window->label = spec.label;
  window->key = random_key();
  window->on_navigate = spec.on_navigate;
  window->on_new_window = spec.on_new_window;
  window->on_page_load = spec.on_page_load;
  window->on_close_request = spec.on_close_request;
  window->shared_process = spec.shared_process;
  window->generation = shared_generation_;
  window->allow_autoplay = spec.allow_autoplay;
  window->composited = composites(spec);
  // One that a caller's hook has set up may carry what the next window must not have.
  window->view_reusable = !before_load;

  window->window = gtk_window_new(spec.panel ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window->window), spec.width, spec.height);
  if (spec.panel) gtk_window_resize(GTK_WINDOW(window->window), spec.width, spec.height);
  if (spec.min_width > 0 && spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  window->background = spec.background;
  if (spec.background.alpha < 1) {
    GdkScreen* screen = gtk_widget_get_screen(window->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window->window, visual);
    gtk_widget_set_app_paintable(window->window, TRUE);
  } else {
    // Until its page has painted, a window shows what is behind its view: the theme's grey, a
    // light square in a dark popup. It shows the page's colour instead.
    gtk_widget_set_app_paintable(window->window, TRUE);
    g_signal_connect(window->window, "draw", G_CALLBACK(ShellCallbacks::on_draw_background),
                     window.get());
  }

  std::unique_ptr<Window> spare = window->view_reusable ? take_spare_view(spec) : nullptr;
  if (spare) {
    window->view = spare->view;
    window->content = spare->content;
  } else {
    window->content = new_content_manager();
    window->view = new_web_view(spec, window->content);
  }
  connect_view(*window, spec);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  // The window holds a kept view from here on.
  if (spare) g_object_unref(window->view);
  g_signal_connect(window->window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), window.get());
  g_signal_connect(window->window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete),
                   window.get());

  if (!spec.panel) bind_app_accelerators(*this, window->window, app_accelerators_);

  if (spec.file_picker)
    window->view_handlers.push_back(use_file_picker(window->view, spec.file_picker));
  if (spec.on_file_drop)
    for (const gulong handler : take_file_drops(window->view, spec.on_file_drop))
      window->view_handlers.push_back(handler);
  if (before_load) before_load(window->view);
  webkit_web_view_load_uri(window->view, spec.url.c_str());
  gtk_widget_show(GTK_WIDGET(window->view));
  if (!spec.hidden) gtk_widget_show(window->window);
  windows_.emplace(spec.label, std::move(window));
  return zv_core::success();
}

WebKitWebView* App::shared_process_view(uint64_t generation) const {
  for (const auto& [label, window] : windows_)
    if (window->shared_process && window->generation == generation) return window->view;
  return nullptr;
}

std::optional<int> App::shared_process_id() const {
  for (const auto& [label, window] : windows_)
    if (window->shared_process && window->generation == shared_generation_ && window->process_id)
      return window->process_id;
  return std::nullopt;
}

void App::start_shared_generation() {
  ++shared_generation_;
  drop_spare_views(true);
}

bool App::has_window(const std::string& label) const {
  return windows_.count(label) > 0;
}

WebKitWebView* App::web_view(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

GtkWidget* App::gtk_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->window;
}

std::vector<std::string> App::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_)
    out.push_back(label);
  return out;
}

// The message travels as the arguments of a script that is the same for every message to one
// receiver. JavaScriptCore keeps the compiled code of each distinct script it is handed, so a
// script written around each message grew the web process by about 1 MiB for every thousand
// messages, and a day of flying cards and pointer moves sends hundreds of thousands.
void App::send_to_page(const std::string& label, std::string_view receiver,
                       const std::vector<std::string>& json_arguments) {
  WebKitWebView* view = web_view(label);
  if (!view) return;
  std::string body = "const f = ";
  body += receiver;
  body += "; if (typeof f === 'function') f(";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  for (size_t i = 0; i < json_arguments.size(); ++i) {
    const std::string name = "a" + std::to_string(i);
    body += (i ? ", JSON.parse(" : "JSON.parse(") + name + ")";
    g_variant_builder_add(&arguments, "{sv}", name.c_str(),
                          g_variant_new_string(json_arguments[i].c_str()));
  }
  body += ");";
  // WebKit reads the arguments without taking the floating reference, which would otherwise
  // leak each message's text in this process.
  GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, values, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(values);
}

void App::destroy_window(const std::string& label) {
  if (GtkWidget* window = gtk_window(label)) gtk_widget_destroy(window);
}

void App::set_background_color(const std::string& label, Rgba color) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& window = *it->second;
  const GdkRGBA background{color.red, color.green, color.blue, color.alpha};
  webkit_web_view_set_background_color(window.view, &background);
  if (window.background.alpha < 1) return;
  window.background = color;
  gtk_widget_queue_draw(window.window);
}

void App::on_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<Window> window = std::move(it->second);
  windows_.erase(it);
  g_signal_handlers_disconnect_by_data(window->view, window.get());
  g_signal_handlers_disconnect_by_data(window->content, window.get());
  for (const gulong handler : window->view_handlers)
    g_signal_handler_disconnect(window->view, handler);
  // The last window of a shared process lets the process go, and the current one's kept views
  // with it.
  const bool last_of_process = window->shared_process && !shared_process_view(window->generation);
  // Otherwise the view goes with its window, whose children are destroyed after this.
  if (!last_of_process && may_keep_view(*window))
    keep_view(*window);
  else
    release_view(*window, false);
  if (last_of_process && window->generation == shared_generation_) drop_spare_views(true);
  std::erase_if(panels_, [&](const PanelEntry& entry) { return entry.label == label; });
  if (events_.window_destroyed) events_.window_destroyed(label);
}

void App::on_message(Window& window, void* raw, WebKitScriptMessageReply* reply) {
  auto* value = static_cast<JSCValue*>(raw);
  const std::optional<std::string> key =
      jsc_value_is_object(value) ? property_string(value, "key") : std::nullopt;
  // A message without the window's key comes from a frame or a page the bridge never saw.
  if (!key || *key != window.key) {
    webkit_script_message_reply_return_error_message(reply, "unauthorized sender");
    return;
  }
  // Not a command: the page's promise resolves with nothing, and no page can stop it.
  if (const auto error = property_string(value, "pageError")) {
    if (const auto line = page_errors_.admit(window.label, web_view_uri(window.view), *error,
                                             PageErrorLog::Clock::now()))
      zv_core::log::line(*line);
    return;
  }
  Invocation invocation;
  invocation.label = window.label;
  invocation.page_url = web_view_uri(window.view);
  invocation.command = property_string(value, "cmd").value_or("");
  auto parsed = read_arguments(property_string(value, "args").value_or("{}"));
  if (!parsed) {
    webkit_script_message_reply_return_error_message(reply, parsed.error().message.c_str());
    return;
  }
  invocation.args = std::move(*parsed);
  invocation.headers = property_headers(value, "headers");

  std::string reply_id = property_string(value, "rid").value_or("");
  if (!is_reply_id(reply_id)) reply_id.clear();
  const uint64_t id = next_reply_id_++;
  message_waits_.emplace(id, MessageWait{webkit_script_message_reply_ref(reply),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                         window.label, invocation.page_url, std::move(reply_id)});
  deliver(std::move(invocation), id);
}

void App::on_invoke_request(WebKitURISchemeRequest* request) {
  const auto refuse = [request](int status, const std::string& text) {
    finish_with_bytes(request, text, "text/plain; charset=utf-8", status);
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = nullptr;
  for (auto& [label, candidate] : windows_)
    if (candidate->view == view) window = candidate.get();
  std::map<std::string, std::string> headers = request_headers(request);
  const auto key = headers.find("x-zv-key");
  if (!window || key == headers.end() || key->second != window->key) {
    refuse(403, "unauthorized sender");
    return;
  }
  headers.erase(key);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    refuse(405, "POST only");
    return;
  }
  Invocation invocation;
  invocation.label = window->label;
  invocation.page_url = web_view_uri(window->view);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  gchar* command = g_uri_unescape_string(path.c_str() + kInvokePath.size(), nullptr);
  invocation.command = command ? command : "";
  g_free(command);
  const auto length = headers.find("content-length");
  size_t expected = 0;
  if (length != headers.end())
    std::from_chars(length->second.data(), length->second.data() + length->second.size(), expected);
  std::optional<std::string> body = read_body(request, expected);
  const auto type = headers.find("content-type");
  if (!body) {
    invocation.body_over_cap = true;
  } else if (type != headers.end() && type->second.starts_with("application/json")) {
    auto parsed = read_arguments(*body);
    if (!parsed) {
      refuse(400, parsed.error().message);
      return;
    }
    invocation.args = std::move(*parsed);
  } else {
    invocation.body = std::move(*body);
  }
  invocation.headers = std::move(headers);
  const uint64_t id = next_reply_id_++;
  scheme_waits_.emplace(id, SchemeWait{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))});
  deliver(std::move(invocation), id);
}

void App::deliver(Invocation invocation, uint64_t id) {
  if (!events_.invoke) {
    finish_reply(id, ErrorText{"unknown command"});
    return;
  }
  events_.invoke(std::move(invocation), Responder(queue_, this, id));
}

namespace {

void return_json_text(WebKitScriptMessageReply* reply, JSCContext* context,
                      const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void return_file_text(WebKitScriptMessageReply* reply, JSCContext* context, const ReplyFile& file) {
  if (const std::optional<std::string> text = file.text())
    return_json_text(reply, context, *text);
  else
    webkit_script_message_reply_return_error_message(reply, kUnreadableAnswer);
}

void answer_message(WebKitScriptMessageReply* reply, JSCContext* context, Answer answer) {
  if (auto* json = std::get_if<Json>(&answer)) {
    return_json_text(reply, context, zv_core::json::to_compact(*json));
  } else if (auto* text = std::get_if<JsonText>(&answer)) {
    return_json_text(reply, context, text->text);
  } else if (auto* made = std::get_if<JsonFile>(&answer)) {
    return_file_text(reply, context, *made->file);
  } else if (std::holds_alternative<RawBytes>(answer)) {
    webkit_script_message_reply_return_error_message(reply, "raw answers need the byte transport");
  } else {
    webkit_script_message_reply_return_error_message(reply,
                                                     std::get<ErrorText>(answer).text.c_str());
  }
}

// The value goes into the page through our web process module, and the message is answered
// with `true` once it is there; when the module is missing or could not deliver it, the message
// carries the text instead. Either way the message is answered once.
void answer_through_page(WebKitWebView* view, const std::string& reply_id,
                         std::shared_ptr<const ReplyFile> file, WebKitScriptMessageReply* reply,
                         JSCContext* context, std::shared_ptr<size_t> handed_in) {
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::shared_ptr<const ReplyFile> file;
    std::shared_ptr<size_t> handed_in;
  };
  GUnixFDList* files = g_unix_fd_list_new();
  if (g_unix_fd_list_append(files, file->fd(), nullptr) < 0) {
    g_object_unref(files);
    return_file_text(reply, context, *file);
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kPageReplyMessage,
      g_variant_new("(st)", reply_id.c_str(), static_cast<guint64>(file->length())), files);
  g_object_unref(files);
  auto* delivery =
      new Delivery{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)),
                   std::move(file), std::move(handed_in)};
  const auto on_answer = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* owned = static_cast<Delivery*>(data);
    WebKitUserMessage* answer =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    GVariant* delivered = answer ? webkit_user_message_get_parameters(answer) : nullptr;
    if (delivered && g_variant_is_of_type(delivered, G_VARIANT_TYPE_BOOLEAN) &&
        g_variant_get_boolean(delivered)) {
      ++*owned->handed_in;
      JSCValue* came = jsc_value_new_boolean(owned->context, TRUE);
      webkit_script_message_reply_return_value(owned->reply, came);
      g_object_unref(came);
    } else {
      return_file_text(owned->reply, owned->context, *owned->file);
    }
    if (answer) g_object_unref(answer);
    webkit_script_message_reply_unref(owned->reply);
    g_object_unref(owned->context);
    delete owned;
  };
  webkit_web_view_send_message_to_page(view, message, nullptr, on_answer, delivery);
}

// The file to hand into the page for an answer to a reply id the bridge made: our own writer's,
// or a large JSON text from elsewhere once checked and put in the page's form.
std::shared_ptr<const ReplyFile> page_reply_file(const std::string& reply_id,
                                                 const Answer& answer) {
  if (auto* made = std::get_if<JsonFile>(&answer))
    return is_reply_id(reply_id) ? made->file : nullptr;
  if (auto* json = std::get_if<JsonText>(&answer))
    if (const std::optional<std::string> text = page_reply_text(reply_id, json->text))
      return ReplyFile::from_text(*text);
  return nullptr;
}

void answer_request(WebKitURISchemeRequest* request, Answer answer) {
  if (auto* json = std::get_if<Json>(&answer)) {
    finish_with_bytes(request, zv_core::json::to_compact(*json), "application/json");
  } else if (auto* text = std::get_if<JsonText>(&answer)) {
    finish_with_bytes(request, std::move(text->text), "application/json");
  } else if (auto* made = std::get_if<JsonFile>(&answer)) {
    if (std::optional<std::string> read = made->file->text())
      finish_with_bytes(request, std::move(*read), "application/json");
    else
      finish_with_bytes(request, kUnreadableAnswer, "text/plain; charset=utf-8", 400);
  } else if (auto* bytes = std::get_if<RawBytes>(&answer)) {
    finish_with_bytes(request, std::move(bytes->bytes), "application/octet-stream");
  } else {
    finish_with_bytes(request, std::get<ErrorText>(answer).text, "text/plain; charset=utf-8", 400);
  }
}

}  // namespace

void App::finish_reply(uint64_t id, Answer answer) {
  if (auto it = scheme_waits_.find(id); it != scheme_waits_.end()) {
    WebKitURISchemeRequest* request = it->second.request;
    scheme_waits_.erase(it);
    answer_request(request, std::move(answer));
    g_object_unref(request);
    return;
  }
  auto it = message_waits_.find(id);
  if (it == message_waits_.end()) return;
  MessageWait wait = std::move(it->second);
  message_waits_.erase(it);
  // Only the page that asked gets the value handed in: one that navigated away falls back to the
  // message.
  WebKitWebView* view = web_view(wait.window_label);
  const bool same_page = view && web_view_uri(view) == wait.page_url;
  if (std::shared_ptr<const ReplyFile> file =
          same_page ? page_reply_file(wait.reply_id, answer) : nullptr)
    answer_through_page(view, wait.reply_id, std::move(file), wait.reply, wait.context, handed_in_);
  else
    answer_message(wait.reply, wait.context, std::move(answer));
  webkit_script_message_reply_unref(wait.reply);
  g_object_unref(wait.context);
}

std::string bridge_script(const App& app, const std::string& window_part) {
  std::string script = read_asset(app.bridge(), "/common.js").value_or("");
  script += "\n";
  script += read_asset(app.bridge(), "/" + window_part + ".js").value_or("");
  return script;
}

}  // namespace zorvane::shell
