#pragma once
// A message for the user in a small dialog of its own, with one button; nothing waits for it.

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace zorvane::shell {

class App;

// Called from any thread; the dialog is made on the main thread and closes itself.
void show_message_box(App& app, const std::string& title, const std::string& text,
                      const std::string& button);
// The dialog itself, shown, on the main thread; it closes itself when answered.
GtkWidget* new_message_box(const std::string& title, const std::string& text,
                           const std::string& button);

}  // namespace zorvane::shell
