// The page bridge end to end: real windows, the injected bridge, the channel gate, the
// per-window key, and events pushed into pages.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/page_reply.hpp"
#include "gui_support.hpp"
#include "platform/desktop_ports.hpp"
#include "process_tree.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

class BridgeTest : public ShellTest {};

TEST_F(BridgeTest, GateLetsEachWindowUseOnlyItsOwnChannels) {
  const std::vector<std::string> channels{"zv:x",     "card:x",    "speech:x", "overlay:x",
                                          "lookup:x", "zvx:state", "zv",       "overlay-:x"};
  // label → the channels it may use
  const std::vector<std::pair<std::string, std::vector<std::string>>> table{
      {"manager", {"zv:x"}},
      {"card", {"card:x"}},
      {"speech", {"speech:x"}},
      {"overlay-0", {"overlay:x"}},
      {"overlay-", {"overlay:x"}},
      {"overlay", {}},
      {"lookup", {}},
      {"other", {}},
  };
  for (const auto& [label, allowed] : table) {
    open(label);
    for (const std::string& channel : channels) {
      const Json answer = js(label, "__zv.call('" + channel + "', 1)");
      const bool expect_ok = std::find(allowed.begin(), allowed.end(), channel) != allowed.end();
      SCOPED_TRACE(label + " on " + channel);
      EXPECT_EQ(answer["ok"], expect_ok) << zv_core::json::to_compact(answer);
      if (expect_ok) {
        EXPECT_EQ(answer["value"]["label"], label);
        EXPECT_EQ(answer["value"]["channel"], channel);
      } else {
        EXPECT_EQ(answer["error"], "unauthorized sender");
      }
    }
    app_->destroy_window(label);
  }
  // Only the allowed calls reached the core.
  EXPECT_EQ(log_->request_count(), 5u);
}

TEST_F(BridgeTest, OneWayAnswersNullAndTheDroppedSlotSaysTheAppIsQuitting) {
  open("card", "t/index.html", "card");
  EXPECT_EQ(js("card", "__zv.invoke('ipc', {channel: 'card:x', args: [], oneway: true})")["value"],
            nullptr);
  const Json dropped = js("card", "__zv.call('card:drop')");
  EXPECT_EQ(dropped["ok"], false);
  EXPECT_EQ(dropped["error"], "应用正在退出");
}

TEST_F(BridgeTest, MessageWithoutTheWindowKeyIsRefused) {
  open("manager");
  const Json answer = js("manager",
                         "window.webkit.messageHandlers.zorvane.postMessage({cmd: 'ipc', "
                         "args: JSON.stringify({channel: 'zv:x', args: []})})");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "unauthorized sender");
  const Json guessed = js("manager",
                          "window.webkit.messageHandlers.zorvane.postMessage({key: 'x', cmd: "
                          "'ipc', args: JSON.stringify({channel: 'zv:x', args: []})})");
  EXPECT_EQ(guessed["error"], "unauthorized sender");
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log_->request_count(), 0u);
}

// The program's standard error sent to a file while it lives: log lines go there.
class CapturedErrors {
 public:
  explicit CapturedErrors(std::filesystem::path file) : file_(std::move(file)) {
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedErrors() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  std::string text() const { return zv_test::read_file(file_); }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST_F(BridgeTest, UncaughtErrorsAndUnhandledRejectionsOfEveryPageReachTheLog) {
  zv_test::TempFolder folder;
  CapturedErrors errors(folder.path() / "stderr");
  // The lookup window's part has no page interface, yet its errors are seen too.
  for (const auto& [label, part] :
       {std::pair<std::string, std::string>("manager", "api"), {"lookup", "lookup"}}) {
    open(label, "t/index.html", part);
    js(label,
       "(setTimeout(() => { throw new TypeError('thrown in ' + document.title); }), "
       "Promise.reject(new RangeError('refused')), setTimeout(() => Promise.reject('bare')), "
       // Errors without an exception: told by their message, except the engine's word on
       // resize observations left for the next frame, which is no failure.
       "dispatchEvent(new ErrorEvent('error', {message: 'ResizeObserver loop completed', "
       "error: null})), dispatchEvent(new ErrorEvent('error', {message: 'Script error.', "
       "error: null})), true)");
    const std::string page = " " + shell::page_url("t/index.html") + ": ";
    const std::vector<std::string> expected{
        "[page] " + label + page + "uncaught TypeError: thrown in t @ ",
        "[page] " + label + page + "unhandled rejection RangeError: refused @ ",
        "[page] " + label + page + "unhandled rejection bare @ ?",
        "[page] " + label + page + "uncaught Script error. @ ?",
    };
    spin_until(
        [&] {
          const std::string text = errors.text();
          return std::all_of(expected.begin(), expected.end(),
                             [&](const std::string& e) { return text.find(e) != text.npos; });
        },
        std::chrono::seconds(20));
    const std::string text = errors.text();
    for (const std::string& e : expected)
      EXPECT_NE(text.find(e), text.npos) << e << "\nin:\n" << text;
    EXPECT_EQ(text.find("ResizeObserver"), text.npos) << text;
    app_->destroy_window(label);
  }
}

// A one-page HTTP server on 127.0.0.1 for the framed-page test.
class PageServer {
 public:
  explicit PageServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (int served = 0; served < 16; ++served) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char buffer[4096];
      (void)!read(client, buffer, sizeof buffer);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                                body_;
      (void)!write(client, reply.data(), reply.size());
      close(client);
    }
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(BridgeTest, FramedPageFromAnotherOriginNeverReachesTheCore) {
  // The framed page has no bridge of its own (top frame only) and no key; it tries the
  // message handler directly, which WebKit exposes to every frame, and reports to its parent.
  PageServer server(
      "<!doctype html><script>"
      "const report = (what) => parent.postMessage(what, '*');"
      "report('bridge:' + typeof window.__zv);"
      "window.webkit.messageHandlers.zorvane.postMessage({cmd: 'ipc', args: "
      "JSON.stringify({channel: 'zv:getState', args: []})})"
      ".then((v) => report('answer:' + v), (e) => report('error:' + (e.message || e)));"
      "fetch('zorvane://localhost/__zv/invoke/read_xlsx', {method: 'POST', body: new "
      "Uint8Array(3)}).then((r) => report('raw:' + r.status), () => report('raw:failed'));"
      "</script>");
  open("manager");
  const std::string frame = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  js("manager",
     "new Promise((resolve) => { window.got = []; addEventListener('message', (e) => {"
     " window.got.push(e.data); }); const f = document.createElement('iframe'); f.src = '" +
         frame + "'; f.onload = () => resolve(true); document.body.appendChild(f); })");
  ASSERT_TRUE(spin_until([&] { return js("manager", "window.got.length")["value"] == 3; }));
  const Json got = js("manager", "window.got.sort()")["value"];
  EXPECT_EQ(got[0], "bridge:undefined");
  EXPECT_EQ(got[1], "error:unauthorized sender");
  EXPECT_TRUE(got[2] == "raw:403" || got[2] == "raw:failed") << got[2];
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log_->request_count(), 0u);
  EXPECT_FALSE(log_->has_event("xlsx:3"));
}

TEST_F(BridgeTest, PageNotOnTheOwnOriginIsRefusedEvenWithTheBridge) {
  PageServer server("<!doctype html><p>outside</p>");
  open_url("manager", "http://127.0.0.1:" + std::to_string(server.port()) + "/", "api");
  const Json answer = js("manager", "__zv.call('zv:getState')");
  EXPECT_EQ(answer["error"], "unauthorized sender");
  EXPECT_EQ(log_->request_count(), 0u);
}

const char* kAwkward =
    "{\"text\":\"quote \\\" backslash \\\\ line\\nbreak \\u2028 \\u2029 </script> 𠮷 😀\","
    "\"nested\":[1,2.5,null,true,{\"z\":1,\"a\":2}]}";

TEST_F(BridgeTest, AwkwardPayloadsRoundTripBothWays) {
  open("manager");
  const Json payload = *zv_core::json::parse_json(kAwkward);
  js("manager", "(window.got = [], __zv.on('zv:event', (p) => window.got.push(p)), true)");
  // Pushed from another thread, as the core does.
  std::thread([&] { shell::emit_to_window(*app_, "manager", "zv:event", payload); }).join();
  ASSERT_TRUE(spin_until([&] { return js("manager", "window.got.length")["value"] == 1; }));
  EXPECT_EQ(zv_core::json::to_compact(js("manager", "window.got[0]")["value"]),
            zv_core::json::to_compact(payload));
  // And from the page to the core and back, key order kept.
  const Json echoed = js("manager", std::string("__zv.call('zv:x', ") + kAwkward + ")");
  EXPECT_EQ(zv_core::json::to_compact(echoed["value"]["args"][0]),
            zv_core::json::to_compact(payload));
}

// A page hands the bridge its arguments as JSON text; text nested deeper than the reader takes is
// refused with the reason, by either way it travels, before any code walks it, and the page's
// next call is answered as usual.
TEST_F(BridgeTest, ArgumentsNestedTooDeepAreRefusedWithTheReason) {
  open("manager");
  const auto sent_too_deep = [&](const std::string& call) {
    return js("manager",
              "(() => { const real = JSON.stringify;"
              "JSON.stringify = () => '['.repeat(100000) + ']'.repeat(100000);"
              "try { return " +
                  call + "; } finally { JSON.stringify = real; } })()");
  };
  for (const std::string call : {"__zv.call('zv:x', 1)", "__zv.invoke('pdf_asset', {})"}) {
    SCOPED_TRACE(call);
    const Json answer = sent_too_deep(call);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "参数读不出：嵌套超过 1000 层");
  }
  EXPECT_EQ(log_->request_count(), 0u);
  EXPECT_EQ(js("manager", "__zv.call('zv:x', 1)")["value"]["channel"], "zv:x");
}

TEST_F(BridgeTest, ListenersRunInOrderAndOneThrowingDoesNotStopTheOthers) {
  open("overlay-1", "t/index.html", "overlay");
  js("overlay-1",
     "(window.got = [], __zv.on('overlay:spawn', () => { throw new Error('x'); }),"
     " overlayApi.onSpawn((p) => window.got.push(p.n)), true)");
  Json payload = Json::object();
  payload["n"] = 7;
  shell::emit_to_window(*app_, "overlay-1", "overlay:spawn", payload);
  shell::emit_to_window(*app_, "nowhere", "overlay:spawn", payload);
  ASSERT_TRUE(spin_until([&] { return js("overlay-1", "window.got.length")["value"] == 1; }));
  EXPECT_EQ(js("overlay-1", "window.got[0]")["value"], 7);
}

TEST_F(BridgeTest, BridgeObjectsAreFrozenAndSurviveASecondRun) {
  open("speech", "t/index.html", "speech");
  EXPECT_EQ(
      js("speech", "Object.isFrozen(window.__zv) && Object.isFrozen(window.speechApi)")["value"],
      true);
  EXPECT_EQ(js("speech", "(window.__zv = 1, typeof window.__zv)")["value"], "object");
  EXPECT_EQ(js("speech", "Object.keys(window).includes('__zv')")["value"], false);
}

TEST_F(BridgeTest, TerminatedPageProcessIsReportedWithItsLabel) {
  WebKitWebView* view = open("overlay-3", "t/index.html", "overlay");
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(spin_until([&] { return log_->has_event("page-ended:overlay-3"); }));
  app_->destroy_window("overlay-3");
  EXPECT_TRUE(spin_until([&] { return log_->has_event("destroyed:overlay-3"); }));
}

// A window of its own process hands its view on when it closes, however it is closed. The next
// window shows its own page there and speaks only with its own key and gate, the closed page's
// process does not run on behind it, and a page open beside it goes on as it was.
TEST_F(BridgeTest, AClosedWindowsViewServesTheNextWindowAsItsOwn) {
  open("other");
  ASSERT_EQ(js("other", "(window.marker = 2, window.marker)")["value"], 2);
  const size_t beside = web_processes().size();
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> closes{
      {"closed by the program", [&](const std::string& label) { app_->destroy_window(label); }},
      {"closed by the user",
       [&](const std::string& label) { gtk_window_close(GTK_WINDOW(app_->gtk_window(label))); }},
  };
  for (const auto& [how, close] : closes) {
    SCOPED_TRACE(how);
    WebKitWebView* first = open("manager");
    ASSERT_EQ(js("manager", "(window.marker = 1, __zv.call('zv:x')).then(a => a.label)")["value"],
              "manager");
    close("manager");
    ASSERT_TRUE(spin_until([&] { return !app_->has_window("manager"); }));
    EXPECT_TRUE(spin_until([&] { return web_processes().size() == beside; }))
        << "the closed page's process still runs";
    EXPECT_EQ(js("other", "window.marker")["value"], 2);

    open("card", "t/index.html", "card");
    EXPECT_EQ(app_->web_view("card"), first);
    EXPECT_EQ(js("card", "window.marker === undefined")["value"], true);
    const Json own = js("card", "__zv.call('card:x')");
    EXPECT_EQ(own["value"]["label"], "card") << zv_core::json::to_compact(own);
    EXPECT_EQ(js("card", "__zv.call('zv:x')")["error"], "unauthorized sender");
    app_->destroy_window("card");
    ASSERT_TRUE(spin_until([&] { return !app_->has_window("card"); }));
  }
}

// Without a GPU, compositing is GL emulated on the processor: a whole core for one flying card,
// some 75 MiB more in the pages' process. Only the pages of transparent windows are composited
// there (painted without, they drag trails: the overlay pixel tests show it), the shared
// process's related views included; a view kept from a closed window serves only a window of its
// own paint path. With a GPU every page is composited.
class PaintPathTest : public BridgeTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool machine_has_gpu() const override { return GetParam(); }
};

TEST_P(PaintPathTest, OnlyTransparentWindowsPagesAreCompositedWithoutAGpu) {
  WebKitSettings* fresh = webkit_settings_new();
  const WebKitHardwareAccelerationPolicy composited =
      webkit_settings_get_hardware_acceleration_policy(fresh);
  g_object_unref(fresh);
  const WebKitHardwareAccelerationPolicy opaque =
      GetParam() ? composited : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  const auto open_shared = [&](const std::string& label, const std::string& part, double alpha) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = shell::page_url("t/index.html");
    spec.panel = true;
    spec.shared_process = true;
    spec.background = {0, 0, 0, alpha};
    spec.init_script = window_bridge(*app_, part);
    EXPECT_TRUE(open_page_window(*app_, spec)) << "page of " << label << " did not load";
    return app_->web_view(label);
  };
  const auto policy = [&](const std::string& label) {
    return webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(app_->web_view(label)));
  };
  const auto closed = [&](const std::string& label) {
    app_->destroy_window(label);
    return spin_until([&] { return !app_->has_window(label); });
  };
  open("manager");
  open_shared("overlay-0", "overlay", 0);
  WebKitWebView* card = open_shared("card", "card", 1);
  EXPECT_EQ(policy("manager"), opaque);
  EXPECT_EQ(policy("overlay-0"), composited);
  EXPECT_EQ(policy("card"), opaque);
  EXPECT_EQ(js("card", "__zv.call('card:x')")["value"]["label"], "card");

  // Each kept view goes to the next window of its own path; with a GPU, to the next of its
  // process, whichever.
  const bool paths_differ = !GetParam();
  ASSERT_TRUE(closed("card"));
  WebKitWebView* second_overlay = open_shared("overlay-1", "overlay", 0);
  EXPECT_EQ(second_overlay == card, !paths_differ) << "an overlay took an opaque window's view";
  EXPECT_EQ(policy("overlay-1"), composited);
  ASSERT_TRUE(closed("overlay-0"));
  WebKitWebView* second_card = open_shared("card", "card", 1);
  if (paths_differ) {
    EXPECT_EQ(second_card, card);
  }
  EXPECT_EQ(policy("card"), opaque);
  EXPECT_EQ(js("overlay-1", "__zv.call('overlay:x')")["value"]["label"], "overlay-1");
  EXPECT_EQ(js("card", "__zv.call('card:x')")["value"]["label"], "card");
}

INSTANTIATE_TEST_SUITE_P(Machines, PaintPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& machine) {
                           return std::string(machine.param ? "WithAGpu" : "WithoutAGpu");
                         });

// A window of the shared process hands its view on too, but only within that process: the next
// window there takes it without a new process, and once the process has no window of ours, the
// kept view lets it end.
TEST_F(BridgeTest, AClosedSharedWindowsViewServesOnlyWithinItsProcess) {
  const auto open_shared = [&](const std::string& label, const std::string& part) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = shell::page_url("t/index.html");
    spec.width = 400;
    spec.height = 300;
    spec.shared_process = true;
    spec.init_script = window_bridge(*app_, part);
    EXPECT_TRUE(open_page_window(*app_, spec)) << "page of " << label << " did not load";
    return app_->web_view(label);
  };
  const auto closed = [&](const std::string& label) {
    app_->destroy_window(label);
    return spin_until([&] { return !app_->has_window(label); });
  };
  open_shared("overlay-0", "overlay");
  WebKitWebView* first = open_shared("card", "card");
  ASSERT_EQ(web_processes().size(), 1u);
  ASSERT_EQ(js("card", "(window.marker = 1, window.marker)")["value"], 1);
  ASSERT_TRUE(closed("card"));

  EXPECT_EQ(open_shared("card", "card"), first);
  EXPECT_EQ(web_processes().size(), 1u);
  EXPECT_EQ(js("card", "window.marker === undefined")["value"], true);
  EXPECT_EQ(js("card", "__zv.call('card:x')")["value"]["label"], "card");
  EXPECT_EQ(js("overlay-0", "__zv.call('overlay:x')")["value"]["label"], "overlay-0");

  ASSERT_TRUE(closed("card"));
  ASSERT_TRUE(closed("overlay-0"));
  EXPECT_TRUE(spin_until([&] { return web_processes().empty(); }))
      << "a kept view holds the shared process";
  open_shared("overlay-0", "overlay");
  EXPECT_EQ(web_processes().size(), 1u);
  EXPECT_EQ(js("overlay-0", "__zv.call('overlay:x')")["value"]["label"], "overlay-0");
}

// A large JSON text answer is handed into the page that asked, a small one goes back with the
// message. After a reload the old page's answer lands in the new page, here just before the new
// page's own answer is acknowledged: the ids the new page issued must not take it.
TEST_F(BridgeTest, AJsonTextAnswerLargeOrSmallReachesOnlyThePageThatAsked) {
  WebKitWebView* view = open("manager");
  for (const size_t size : {size_t{0}, shell::kPageReplyMinSize}) {
    SCOPED_TRACE(size);
    const auto padded = [&](const std::string& text) {
      return "(" + text + ").padEnd(" + std::to_string(size) + ", 'x')";
    };
    const size_t before = log_->request_count();
    const size_t handed_in = app_->answers_handed_in();
    EXPECT_EQ(js("manager", "(window.old = __zv.call('zv:held', " + padded("'old'") +
                                "), window.marker = 1)")["value"],
              1);
    ASSERT_TRUE(spin_until([&] { return log_->request_count() == before + 1; }));
    webkit_web_view_reload(view);
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view) &&
             js("manager", "window.marker === undefined && !!window.__zv")["value"] == true;
    }));
    // Card text that tries to end its string and run something stays one string.
    for (const std::string sent : {"'new'", "'\"),alert(1)//\\u2028'"}) {
      const Json answer =
          js("manager", "(async () => { const mine = __zv.call('zv:held', " + padded(sent) +
                            "); await __zv.call('zv:release'); const got = await mine;"
                            " return got.args.length === 1 && got.args[0] === " +
                            padded(sent) + "; })()");
      EXPECT_EQ(zv_core::json::to_compact(answer), R"({"ok":true,"value":true})") << sent;
    }
    // When large, all three are made in the page by our module: the new page's two, and the old
    // page's one, which lands at the same address and which the new page's ids refuse.
    EXPECT_EQ(app_->answers_handed_in() - handed_in, size == 0 ? 0u : 3u);
  }
  // A value under an id nobody issued changes nothing.
  EXPECT_EQ(js("manager", "__zvReply({id: '1', value: 2})")["ok"], true);
}
}  // namespace
}  // namespace zorvane::testing
