#pragma once
// Driving the GLib main loop, and scripts in pages, from a test or benchmark.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace zorvane::testing {

// Runs the main loop until the condition holds or the time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A periodic wake-up so conditions fed by other threads are seen.
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

inline void spin_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, span * 2);
}

struct PageCallResult {
  bool done = false;
  bool ok = false;
  std::string text;   // the function's result as text when ok
  std::string error;  // the script error otherwise
};

// Runs `body` as an async function in the page and waits for its result. `arguments`, a
// floating "a{sv}" dictionary, names the values the body sees as variables.
inline PageCallResult call_page_function(WebKitWebView* view, const std::string& body,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                                         GVariant* arguments = nullptr) {
  PageCallResult result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<PageCallResult*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          out->ok = true;
          g_free(text);
          g_object_unref(value);
        } else {
          out->error = error ? error->message : "";
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &result);
  spin_until([&] { return result.done; }, limit);
  return result;
}

}  // namespace zorvane::testing
