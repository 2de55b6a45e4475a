#pragma once
// The desktop interface as the platform implements it, over the shell's application: windows,
// panels and pages through the main-thread queue, the pointer and idle time on the calling
// thread's own X connection, and the desktop's services (tray, key grabs, dialogs, GIO).

#include <memory>
#include <string>

#include "desktop/ports.hpp"

namespace zorvane::shell {

class App;

// The pointer and idle time are read on the calling thread's own X connection: call it on the
// core thread.
desktop::DesktopPorts desktop_ports(std::shared_ptr<App> app);
// Pushes an event to a window's page without waiting; safe from any thread. A missing window
// or a page without bridge makes it do nothing.
void emit_to_window(App& app, const std::string& label, const std::string& channel,
                    const zv_core::Json& payload);
// What a port that waits for the main thread answers when the main thread never ran its call.
inline const zv_core::Error kNoMainThread{{}, "the main thread did not answer"};
// The lookup popup's part of them (platform/lookup_ports.cpp).
void add_lookup_ports(desktop::DesktopPorts& ports, std::shared_ptr<App> app);

}  // namespace zorvane::shell
