#pragma once
// The speech window's voices: the page's speech synthesis is replaced, before the page loads,
// by a stand-in whose requests go to the program's voice engine and whose events come back
// into the window. Main thread only, except the engine's own worker.

#include <memory>
#include <string>

#include "platform/voices.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace zorvane::shell {

class App;

// An engine whose events go back into the window of that label.
std::shared_ptr<voices::VoiceEngine> make_voice_engine(const std::shared_ptr<App>& app,
                                                       std::string label);
// Installs the stand-in in a view whose page has not started loading.
void attach_voices(App& app, WebKitWebView* view, std::shared_ptr<voices::VoiceEngine> engine);

}  // namespace zorvane::shell
