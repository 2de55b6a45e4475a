#pragma once
// The application's build-time configuration: identity, where a page comes from, and which
// windows on which pages count as a page command's callers (the first gate; the commands check
// again).

#include <string>
#include <string_view>

namespace zorvane::shell {

struct AppContext {
  std::string product_name = "Zorvane";
  std::string version = "0.3.0";
  std::string identifier = "com.zorvane.app";
  std::string package_name = "zorvane";
  std::string description = "Zorvane：Velumo";
  // The unique bus name of the single-instance guard.
  std::string unique_name = "com.zorvane.app";
};

const AppContext& app_context();

// Where a page comes from: the embedded pages, a local web server, or anywhere else.
enum class PageOrigin { own, local_web, other };

PageOrigin classify_page(std::string_view url);
// Who may invoke a page command: the program's own windows (the manager, card, speech and
// overlay windows) on the embedded pages, the lookup window on an embedded or a local web page.
struct PageCallers {
  bool own_windows = false;
  bool lookup = false;
};

// Whether a window on a page of that origin is among the callers; an unknown label never is.
bool is_caller(std::string_view label, PageOrigin origin, PageCallers callers);

inline constexpr std::string_view kScheme = "zorvane";
inline constexpr std::string_view kHost = "localhost";
// The address of an embedded page: "renderer/manager/index.html" and the like.
std::string page_url(std::string_view path);

}  // namespace zorvane::shell
