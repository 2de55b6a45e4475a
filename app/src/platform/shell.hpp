#pragma once
// platform/: the only code that talks to GTK, WebKit and X11, and the only library that links
// them. It implements the desktop interface of desktop/ports.hpp and stands on desktop/ alone;
// only program/ includes it.
//
// The webview shell: labelled GTK windows with one WebKitWebView each, pages served from the
// program's own scheme, the injected bridge with its per-window key, and the one script
// message handler through which pages invoke page commands. Everything here runs on the main
// thread except what says otherwise; other threads reach it through `queue()`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/context.hpp"
#include "desktop/page_reply.hpp"
#include "desktop/types.hpp"
#include "platform/assets.hpp"
#include "platform/main_queue.hpp"
#include "platform/page_errors.hpp"
#include "platform/panels.hpp"
#include "platform/render_node.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace zorvane::shell {

using zv_core::Json;

// One page command invocation as the bridge sent it.
struct Invocation {
  std::string label;     // the calling window
  std::string page_url;  // the calling webview's current address
  std::string command;
  Json args = Json::object();
  std::optional<std::string> body;  // raw bytes, when the page sent a Uint8Array
  bool body_over_cap = false;       // the page sent more bytes than any command takes
  std::map<std::string, std::string> headers;
};

// One whole JSON value already written as text; it reaches the page as it is.
struct JsonText {
  std::string text;
};
// JSON text in ASCII that our own writer put in a memory file for the page.
struct JsonFile {
  std::shared_ptr<const ReplyFile> file;
};
struct RawBytes {
  std::string bytes;
};
struct ErrorText {
  std::string text;
};
using Answer = std::variant<Json, JsonText, JsonFile, RawBytes, ErrorText>;

class App;

// The way back to a waiting page. Cheap to copy and safe to answer from any thread: the
// answer travels to the main thread through the queue. Only the first answer counts; one
// arriving after the queue closed is dropped.
class Responder {
 public:
  Responder(std::shared_ptr<mac::MainQueue> queue, App* app, uint64_t id)
      : queue_(std::move(queue)), app_(app), id_(id) {}
  void answer(Answer answer) const;

 private:
  std::shared_ptr<mac::MainQueue> queue_;
  App* app_;
  uint64_t id_;
};

struct ShellEvents {
  std::function<void(Invocation, Responder)> invoke;
  std::function<void(const std::string& label)> window_destroyed;
  std::function<void(const std::string& label)> page_ended;
  // A clicked item of the tray menu or an application-menu key, by its id.
  std::function<void(const std::string& id)> menu_event;
};

// An application-menu item reached by its key in every window: GTK accelerator text and id.
struct AppAccelerator {
  std::string accelerator;
  std::string id;
};

struct PanelEntry {
  std::string label;
  mac::PanelStyle style;
};

class App {
 public:
  // `gpu`: whether the machine has a GPU the pages could composite on; tests hand either answer.
  App(AssetPack pages, AssetPack bridge, bool gpu = mac::has_render_node());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Safe from any thread.
  mac::MainQueue& queue() { return *queue_; }
  const std::shared_ptr<mac::MainQueue>& shared_queue() const { return queue_; }
  const AssetPack& pages() const { return pages_; }
  const AssetPack& bridge() const { return bridge_; }

  void set_events(ShellEvents events) { events_ = std::move(events); }
  // Ends the shell's event loop (set by the program; tests leave it empty).
  void set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }
  void request_exit(int code);
  // Hands a menu item's id to the menu-event callback.
  void menu_event(const std::string& id);
  // Bound in every plain window built from now on.
  void set_app_accelerators(std::vector<AppAccelerator> accelerators) {
    app_accelerators_ = std::move(accelerators);
  }

  // `before_load` is called with the new view before its page starts loading.
  zv_core::Result<void> build_window(
      const WindowSpec& spec, const std::function<void(WebKitWebView* view)>& before_load = {});
  bool has_window(const std::string& label) const;
  WebKitWebView* web_view(const std::string& label) const;
  GtkWidget* gtk_window(const std::string& label) const;
  std::vector<std::string> labels() const;
  // The process our own panels share, once one of its pages has told its id.
  std::optional<int> shared_process_id() const;
  // The next window of the shared process starts a new one, which the windows after it share;
  // the windows already built keep the old one until the last of them closes.
  void start_shared_generation();
  // Calls `receiver`, a function the page defines, with each of the JSON texts parsed; nothing
  // happens when the page has no such function. Its outcome is not reported.
  void send_to_page(const std::string& label, std::string_view receiver,
                    const std::vector<std::string>& json_arguments);
  void destroy_window(const std::string& label);
  void set_background_color(const std::string& label, Rgba color);

  std::vector<PanelEntry>& panels() { return panels_; }

  // Main-thread halves of the reply path.
  void finish_reply(uint64_t id, Answer answer);
  // Answers that our web process module made in the page; the others went back with their
  // message. A module that stopped loading would only show as slow large answers otherwise.
  size_t answers_handed_in() const { return *handed_in_; }

  struct Window;

 private:
  friend struct ShellCallbacks;
  void on_message(Window& window, void* value, WebKitScriptMessageReply* reply);
  void on_destroyed(const std::string& label);
  WebKitUserContentManager* new_content_manager();
  WebKitWebView* new_web_view(const WindowSpec& spec, WebKitUserContentManager* content);
  bool composites(const WindowSpec& spec) const;
  void connect_view(Window& window, const WindowSpec& spec);
  std::unique_ptr<Window> take_spare_view(const WindowSpec& spec);
  bool may_keep_view(const Window& window) const;
  void keep_view(Window& window);
  void drop_spare_views(bool shared_process);
  // Lets go of a view's content manager, and of the view itself when nothing else holds it.
  void release_view(Window& window, bool owned);
  // A view of the shared web process of that generation, when there is one. One whose process
  // has ended will do: WebKit starts a new process for it, and the new view shares that.
  WebKitWebView* shared_process_view(uint64_t generation) const;
  void on_invoke_request(WebKitURISchemeRequest* request);
  void deliver(Invocation invocation, uint64_t id);

  std::shared_ptr<mac::MainQueue> queue_;
  AssetPack pages_;
  AssetPack bridge_;
  WebKitWebContext* context_ = nullptr;
  const bool gpu_;
  ShellEvents events_;
  std::function<void(int)> exit_handler_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  // Views of closed windows, their processes ended, kept for the next windows to take.
  std::vector<std::unique_ptr<Window>> spare_views_;
  uint64_t shared_generation_ = 0;
  bool closing_ = false;
  PageErrorLog page_errors_;
  // A page waiting on a script message: JSON answers, made in the context the message came
  // from, or delivered into the page that asked when it is still there.
  struct MessageWait {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string window_label;
    std::string page_url;
    std::string reply_id;  // the bridge's id for an answer delivered into the page
  };
  // A page waiting on a request to our scheme: any answer.
  struct SchemeWait {
    WebKitURISchemeRequest* request;
  };
  std::map<uint64_t, MessageWait> message_waits_;
  std::map<uint64_t, SchemeWait> scheme_waits_;
  uint64_t next_reply_id_ = 1;
  // Shared with deliveries still under way, which may end after the shell.
  std::shared_ptr<size_t> handed_in_ = std::make_shared<size_t>(0);
  std::vector<PanelEntry> panels_;
  std::vector<AppAccelerator> app_accelerators_;
};

// 128 bits from the system's random source, as hex: a page without its window's key cannot be
// told apart from one that guessed, so it must be unguessable.
std::string random_key();

// The bridge scripts: the common part followed by a window's own part ("api", "overlay",
// "card", "speech").
std::string bridge_script(const App& app, const std::string& window_part);

}  // namespace zorvane::shell
