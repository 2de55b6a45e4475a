#pragma once
// Files dragged onto a web view from other programs. WebKitGTK hands a page such a drop as a
// link (types "text/uri-list" and "text/html", no "Files", and no drop event), so the view
// takes these drops itself and tells its owner which file came where.

#include <filesystem>
#include <functional>
#include <vector>

#include "desktop/types.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace zorvane::shell {

// From now until the view goes or the returned handlers are disconnected, drops from other
// programs whose first item is a local file or folder go to `on_drop` instead of the page.
// Links and text, and drags that start in one of our own windows, stay with WebKit.
std::vector<unsigned long> take_file_drops(WebKitWebView* view,
                                           std::function<void(FileDrop)> on_drop);

}  // namespace zorvane::shell
