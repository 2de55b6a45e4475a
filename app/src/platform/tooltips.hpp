#pragma once
// A page's tooltips (its elements' titles) are its view's GTK tooltip, chosen by the element
// under the pointer whenever WebKit looks again, a click included. A control that opens a menu
// or a dialog is clicked where its own tooltip then stays, over what it opened. As GTK's own
// buttons do, a click quiets the view's tooltip until the pointer moves on.

typedef struct _WebKitWebView WebKitWebView;

namespace zorvane::shell {

// From now on, for the life of the view.
void quiet_tooltips_after_clicks(WebKitWebView* view);

}  // namespace zorvane::shell
