#pragma once
// The application's build-time configuration: identity, and which window may invoke which
// page command from which kind of page (the first gate; the commands check again).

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
// The resolved permission table: overlay windows match "overlay-*", so the dash is needed.
bool command_permitted(std::string_view label, PageOrigin origin, std::string_view command);

inline constexpr std::string_view kScheme = "zorvane";
inline constexpr std::string_view kHost = "localhost";
// The address of an embedded page: "renderer/manager/index.html" and the like.
std::string page_url(std::string_view path);

}  // namespace zorvane::shell
