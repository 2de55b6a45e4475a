/*
 * Carries speech requests from a web view to a voice engine and the engine's events back into the
 * page. attach_voices injects a script holding a fresh key and the engine's voice list, and
 * connects on_voice_message, which turns the script's JSON messages into speak and cancel calls.
 * Events take the other way through the callback set in make_voice_engine, which posts them to the
 * main thread and from there to the labelled page. The utterance id links the two directions: it
 * arrives with a speak request and goes out with each event.
 */
#include "platform/voice_page.hpp"

#include <webkit2/webkit2.h>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zorvane::shell {

namespace {

constexpr const char* kVoiceHandler = "zvVoices";

// What a message handler needs: the engine and the key the stand-in signs with.
struct VoiceLink {
  std::shared_ptr<voices::VoiceEngine> engine;
  std::string key;
};

const char* event_type(voices::EventKind kind) {
  switch (kind) {
    case voices::EventKind::start:
      return "start";
    case voices::EventKind::end:
      return "end";
    case voices::EventKind::error:
      return "error";
  }
  // Reached only by a value outside the enumerators, which is then reported as an error.
  return "error";
}

std::string voices_json(const std::vector<voices::Voice>& list) {
  Json out = Json::array();
  for (const voices::Voice& voice : list) {
    Json entry = Json::object();
    entry["name"] = voice.name;
    entry["lang"] = voice.lang;
    entry["id"] = voice.id;
    out.push_back(std::move(entry));
  }
  return zv_core::json::to_compact(out);
}

// The outer function keeps the key and the post function out of the page's globals, while
// voices.js, pasted inside it, can use both along with systemVoices. The key goes between quotes
// unescaped, so it must hold no quote, backslash or line break. If the asset cannot be read, the
// script only defines its constants.
std::string stand_in_script(const App& app, const std::string& key,
                            const std::vector<voices::Voice>& list) {
  return "(function () {\n\"use strict\";\n"
         "const handler = window.webkit && window.webkit.messageHandlers &&\n"
         "  window.webkit.messageHandlers." +
         std::string(kVoiceHandler) +
         ";\n"
         "if (!handler) return;\n"
         "const post = handler.postMessage.bind(handler);\n"
         "const key = \"" +
         key +
         "\";\n"
         "const __zvVoicePost = (message) => post(JSON.stringify(Object.assign({ key }, "
         "message)));\n"
         "const systemVoices = " +
         voices_json(list) + ";\n" + read_asset(app.bridge(), "/voices.js").value_or("") +
         "\n})();\n";
}

// A missing field and one of another type both give the fallback, so a rate sent as "2" in quotes
// counts as absent.
double number_or(const Json& message, const char* name, double fallback) {
  const auto found = message.find(name);
  return found != message.end() && found->is_number() ? found->get<double>() : fallback;
}

std::string text_or_empty(const Json& message, const char* name) {
  const auto found = message.find(name);
  return found != message.end() && found->is_string() ? found->get<std::string>() : "";
}

void on_voice_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* link = static_cast<const VoiceLink*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The script sends its messages as JSON text, so a value of another type did not come through
  // its post function.
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  auto parsed = zv_core::json::parse_json(zv_core::text::sanitize_utf8(raw ? raw : ""));
  g_free(raw);
  if (!parsed || !parsed->is_object()) return;
  const Json& message = *parsed;
  // Only the stand-in knows the key; anything else in the window is ignored.
  if (text_or_empty(message, "key") != link->key) return;
  const std::string op = text_or_empty(message, "op");
  if (op == "cancel") {
    link->engine->cancel();
  } else if (op == "speak") {
    const double id = number_or(message, "id", 0);
    // A missing id reads as 0 and is dropped here, as are negative numbers, which the unsigned
    // cast below could not represent. A fraction is cut: 1.9 becomes 1.
    if (id < 1) return;
    voices::Utterance utterance;
    utterance.id = static_cast<uint64_t>(id);
    utterance.text = text_or_empty(message, "text");
    utterance.voice = text_or_empty(message, "voice");
    utterance.rate = number_or(message, "rate", 1);
    utterance.volume = number_or(message, "volume", 1);
    link->engine->speak(std::move(utterance));
  }
}

}  // namespace

std::shared_ptr<voices::VoiceEngine> make_voice_engine(const std::shared_ptr<App>& app,
                                                       std::string label) {
  // The callback holds the app weakly, so an engine does not keep it alive, but shares the queue,
  // which can thus still take events after the app is gone.
  std::weak_ptr<App> weak = app;
  std::shared_ptr<mac::MainQueue> queue = app->shared_queue();
  return std::make_shared<voices::VoiceEngine>(
      [weak, queue, label = std::move(label)](const voices::VoiceEvent& event) {
        Json message = Json::object();
        message["id"] = event.id;
        message["type"] = event_type(event.kind);
        if (!event.error.empty()) message["error"] = event.error;
        mac::post_to_main_thread(
            *queue, [weak, label, arguments = std::vector{zv_core::json::to_compact(message)}] {
              // The app is looked up only once the main thread runs this; if it has gone by then,
              // the event is dropped.
              if (auto owner = weak.lock())
                owner->send_to_page(label, "window.__zvVoices", arguments);
            });
      });
}

void attach_voices(App& app, WebKitWebView* view, std::shared_ptr<voices::VoiceEngine> engine) {
  // The signal connection owns the link: its destroy notifier cancels speech and deletes it when
  // the handler is disconnected or the content manager goes away.
  auto* link = new VoiceLink{std::move(engine), random_key()};
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(content, kVoiceHandler);
  const std::string signal = std::string("script-message-received::") + kVoiceHandler;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_voice_message), link,
      [](gpointer data, GClosure*) {
        auto* owned = static_cast<VoiceLink*>(data);
        owned->engine->cancel();
        delete owned;
      },
      GConnectFlags{});
  // The voice list is fixed in the script's text here, so voices found later do not reach this
  // view.
  const std::string source = stand_in_script(app, link->key, link->engine->voices());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace zorvane::shell
