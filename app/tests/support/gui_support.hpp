#pragma once
// Shared pieces of the GUI tests: pages made in memory, a stand-in core thread that records
// what reaches it and echoes page requests, and a driver for pages under test.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/channel.hpp"
#include "ipc/replies.hpp"
#include "main_loop.hpp"
#include "manager/requests.hpp"
#include "page_window.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {

using zv_core::Json;

// An asset pack built in memory, compressed as the build compresses the real pages.
class MemoryPages {
 public:
  void add(const std::string& path, const std::string& content) {
    files_.emplace_back(path, content);
  }
  shell::AssetPack pack() {
    std::sort(files_.begin(), files_.end());
    entries_.clear();
    blob_.clear();
    for (const auto& [path, content] : files_) {
      std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 64, '\0');
      size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      entries_.push_back({path.c_str(), static_cast<uint32_t>(blob_.size()),
                          static_cast<uint32_t>(size), static_cast<uint32_t>(content.size())});
      blob_.append(out.data(), size);
    }
    return {entries_, reinterpret_cast<const unsigned char*>(blob_.data()), true};
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<shell::AssetEntry> entries_;
  std::string blob_;
};

inline const char* kTestPage =
    "<!doctype html><html><head><meta charset=utf-8><title>t</title></head>"
    "<body style='margin:0'><p id=p>test page</p></body></html>";

// What reached the stand-in core.
struct CoreLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> requests;  // label, channel
  std::vector<std::string> events;                            // "kind:value"
  void note_request(const std::string& label, const std::string& channel) {
    std::lock_guard lock(mutex);
    requests.emplace_back(label, channel);
  }
  void note(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  size_t request_count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  bool has_event(const std::string& event) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

// The jobs under test never touch the state; the real one lives in the core's own module.
// A bridge part as the program builds it: the manager's ("api") after the declarations it reads.
inline std::string window_bridge(const shell::App& app, const std::string& part) {
  const std::string declarations = part == "api" ? manager::bridge_declarations() : "";
  return declarations + shell::bridge_script(app, part);
}

inline core::CoreState& no_state() {
  alignas(std::max_align_t) static unsigned char storage[1];
  return *reinterpret_cast<core::CoreState*>(storage);
}

// A core thread that answers every page request with {label, channel, args}, except the
// channel "card:drop", whose reply slot it releases unanswered as the real core does, and
// "zv:held", whose slot it keeps until "zv:release" answers the kept ones, newest first, with
// JSON text {"args": [...]}.
class FakeCore {
 public:
  explicit FakeCore(ipc::Rx rx, ipc::Tx tx, std::shared_ptr<CoreLog> log)
      : tx_(std::move(tx)),
        log_(std::move(log)),
        thread_([this, rx = std::move(rx)]() mutable { loop(rx); }) {}
  ~FakeCore() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    tx_.post_job(ipc::Job([this](core::CoreState&) { stopping_ = true; }));
    thread_.join();
  }

 private:
  void loop(ipc::Rx& rx) {
    while (!stopping_) {
      auto message = rx.receive_until(std::nullopt);
      if (!message) continue;
      if (auto* request = std::get_if<ipc::PageRequest>(&*message)) {
        log_->note_request(request->label, request->channel);
        if (request->channel == "card:drop") {
          request->reply.reset();
          continue;
        }
        if (request->channel == "zv:held") {
          Json answer = Json::object();
          answer["args"] = Json(request->args);
          held_.emplace_back(std::move(request->reply), zv_core::json::to_compact(answer));
          continue;
        }
        if (request->channel == "zv:release") {
          for (auto slot = held_.rbegin(); slot != held_.rend(); ++slot)
            ipc::send_json_text_reply(slot->first, std::move(slot->second));
          held_.clear();
        }
        Json echo = Json::object();
        echo["label"] = request->label;
        echo["channel"] = request->channel;
        echo["args"] = Json::array();
        for (Json& arg : request->args)
          echo["args"].push_back(std::move(arg));
        ipc::send_reply(request->reply, std::move(echo));
        continue;
      }
      std::get<ipc::Job> (*message)(no_state());
    }
  }

  ipc::Tx tx_;
  std::shared_ptr<CoreLog> log_;
  std::vector<std::pair<std::optional<ipc::ReplySlot>, std::string>> held_;
  bool stopping_ = false;
  std::thread thread_;
};

// Evaluates an expression (a promise is awaited) in the page.
// Gives {"ok": true, "value": ...} or {"ok": false, "error": message}.
inline Json page_js(WebKitWebView* view, const std::string& expression) {
  const std::string body =
      "try { const v = await (" + expression +
      "); return JSON.stringify({ok: true, value: v === undefined ? null : v}); }"
      " catch (e) { return JSON.stringify({ok: false, error: e instanceof Error ? e.message"
      " : String(e)}); }";
  const PageCallResult result = call_page_function(view, body);
  EXPECT_TRUE(result.done) << expression;
  const std::string text =
      result.ok ? result.text : "{\"ok\":false,\"error\":\"script: " + result.error + "\"}";
  auto parsed = zv_core::json::parse_json(text);
  return parsed.ok() ? *parsed : Json(text);
}

// Waits, inside the page, until the expression is truthy (it is polled every 10 ms).
inline bool page_wait_for(WebKitWebView* view, const std::string& expression, int limit_ms) {
  const Json answer =
      page_js(view, "new Promise((resolve) => { const end = performance.now() + " +
                        std::to_string(limit_ms) +
                        "; const poll = () => { let v = false; try { v = !!(" + expression +
                        "); } catch (_) {} if (v || performance.now() > end) resolve(v); else"
                        " setTimeout(poll, 10); }; poll(); })");
  return answer["ok"] == true && answer["value"] == true;
}

// A shell with a stand-in core, the test pages and the real bridge scripts.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    pages_.add("/t/index.html", kTestPage);
    add_pages(pages_);
    auto [tx, rx] = ipc::make_core_channel();
    tx_.emplace(tx);
    app_ = std::make_shared<shell::App>(pages_.pack(), shell::embedded_bridge(), machine_has_gpu());
    wiring_ = std::make_unique<program::Wiring>(app_, tx, hooks());
    core_ = std::make_unique<FakeCore>(std::move(rx), tx, log_);
  }

  void TearDown() override {
    if (core_) core_->stop();
    wiring_.reset();
    app_.reset();
  }

  virtual void add_pages(MemoryPages&) {}
  // The shell's answer to whether the machine has a GPU its pages could composite on.
  virtual bool machine_has_gpu() const { return mac::has_render_node(); }

  virtual program::CoreHooks hooks() {
    program::CoreHooks hooks;
    auto log = log_;
    hooks.on_system_notification = [log](core::CoreState&, uint8_t kind) {
      log->note("notice:" + std::to_string(kind));
    };
    hooks.handle_page_ended = [log](core::CoreState&, const std::string& label) {
      log->note("page-ended:" + label);
    };
    hooks.on_window_destroyed = [log](core::CoreState&, const std::string& label) {
      log->note("destroyed:" + label);
    };
    hooks.reopen_manager = [log](core::CoreState&) { log->note("reopen"); };
    hooks.quit_app = [log](core::CoreState&) { log->note("quit"); };
    hooks.save_all_on_exit = [log](core::CoreState&, std::promise<void> done) {
      log->note("saved");
      done.set_value();
    };
    hooks.commands.xlsx_reply = [log](std::string bytes, std::optional<ipc::ReplySlot> reply) {
      log->note("xlsx:" + std::to_string(bytes.size()));
      Json answer = Json::object();
      answer["ok"] = true;
      answer["size"] = bytes.size();
      ipc::send_reply(reply, std::move(answer));
    };
    hooks.commands.import_book_job = [log](core::CoreState&, std::string name,
                                           std::optional<std::string> upload,
                                           std::optional<ipc::ReplySlot> reply) {
      Json answer = Json::object();
      answer["name"] = name;
      answer["bytes"] = nullptr;
      if (upload) {
        answer["bytes"] = Json::array();
        for (unsigned char byte : *upload)
          answer["bytes"].push_back(byte);
      }
      ipc::send_reply(reply, std::move(answer));
    };
    hooks.commands.post_page_message = [log](const ipc::Tx&, std::string url, Json msg) {
      log->note("lookup:" + url + " " + zv_core::json::to_compact(msg));
    };
    return hooks;
  }

  // Opens a window on an own page with the window part's bridge, and waits for the page.
  WebKitWebView* open(const std::string& label, const std::string& path = "t/index.html",
                      const std::string& part = "api", bool panel = false,
                      shell::Rgba background = {1, 1, 1, 1}) {
    return open_url(label, shell::page_url(path), part, panel, background);
  }

  WebKitWebView* open_url(const std::string& label, const std::string& url, const std::string& part,
                          bool panel = false, shell::Rgba background = {1, 1, 1, 1}) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = label;
    spec.width = 400;
    spec.height = 300;
    spec.panel = panel;
    spec.background = background;
    spec.init_script = window_bridge(*app_, part);
    EXPECT_TRUE(open_page_window(*app_, spec)) << "page of " << label << " did not load";
    return app_->web_view(label);
  }

  Json js(const std::string& label, const std::string& expression) {
    return page_js(app_->web_view(label), expression);
  }

  MemoryPages pages_;
  std::shared_ptr<CoreLog> log_ = std::make_shared<CoreLog>();
  std::optional<ipc::Tx> tx_;
  std::shared_ptr<shell::App> app_;
  std::unique_ptr<program::Wiring> wiring_;
  std::unique_ptr<FakeCore> core_;
};

}  // namespace zorvane::testing
