#pragma once
// The values that cross the desktop interface: screen rectangles and displays, the description
// of a window to build, file dialogs and drops, and the few names both sides must agree on.
// Plain C++, so core-thread code and tests use them without GTK.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::mac {

// Rectangle in points with the origin at the top-left of the X screen, y growing downwards.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct DisplayInfo {
  ScreenRect frame;
  ScreenRect visible_frame;  // the monitor's work area (without panels and docks)
  uint32_t display_number = 0;
  bool built_in = false;
  bool primary = false;
};

}  // namespace zorvane::mac

namespace zorvane::shell {

struct Rgba {
  double red = 1;
  double green = 1;
  double blue = 1;
  double alpha = 1;
};

enum class PageLoad { started, finished };

struct FileDialogSpec {
  std::string title;
  std::string proposed_name;            // save dialogs only
  std::filesystem::path folder;         // where the dialog starts; empty for home
  std::string filter_name;              // e.g. "EPUB 电子书"
  std::vector<std::string> extensions;  // without dots: {"epub"}
  std::string parent_label;             // the window it belongs to, when it exists
  bool pick_folder = false;             // open dialogs: choose a folder instead of a file
};

struct FileDrop {
  // The first of the dropped files (a file manager may drop several); a folder too.
  std::filesystem::path path;
  // Where it was let go, in the page's coordinates.
  int x = 0;
  int y = 0;
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  // The smallest inner size the user may drag the window to; 0 leaves it to the content.
  int min_width = 0;
  int min_height = 0;
  bool hidden = false;
  // Screen capture cannot be refused on X11; the flag is kept for the callers' sake.
  bool content_protected = false;
  // A panel (overlay, card, lookup) is an override-redirect window: X11 decides that when the
  // window is created, so it cannot be switched later as a plain window could be elsewhere.
  bool panel = false;
  // Media may start without a user gesture (the speech page's audio context).
  bool allow_autoplay = false;
  // Our own always-open pages join one web process instead of starting one each (a process
  // costs tens of megabytes). A page that may load content from elsewhere leaves this off and
  // so never shares a process with ours.
  bool shared_process = false;
  Rgba background;
  // The window's bridge: runs before the page's own scripts, in the top frame only, with the
  // private function `__zvPost` in scope.
  std::string init_script;
  // Answers whether a navigation to the address may go ahead.
  std::function<bool(const std::string& url)> on_navigate;
  // Told of requests for a new window; none is ever opened.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(PageLoad, const std::string& url)> on_page_load;
  // Told when the user closes the window; the close goes ahead.
  std::function<void()> on_close_request;
  // The native chooser that the page's file inputs open (title and file types); none leaves
  // WebKit's own untitled chooser.
  std::shared_ptr<const FileDialogSpec> file_picker;
  // Told of files dragged onto the window from other programs, which then never reach the
  // page; none leaves every drop to WebKit.
  std::function<void(FileDrop)> on_file_drop;
};

}  // namespace zorvane::shell

namespace zorvane::overlay {

struct OverlayWindowSpec {
  std::string label;
  mac::ScreenRect frame;
  bool content_protected = false;
};

}  // namespace zorvane::overlay

namespace zorvane::desktop {

// A page's request that arrives while the program quits is refused with this text.
inline constexpr const char* kQuittingError = "应用正在退出";

// The web process our own panels share, and the memory it holds for itself.
struct PageProcessMemory {
  int pid = 0;
  uint64_t private_bytes = 0;
};

}  // namespace zorvane::desktop
