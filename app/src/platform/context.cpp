/*
 * Decides which commands a page may call, from its window's label, the origin of its URL and the
 * command's name. classify_page turns the URL into an origin, which command_permitted takes as
 * given; a combination that no rule names is refused. page_url builds addresses from the same
 * scheme and host that classify_page counts as the program's own.
 */
#include "desktop/context.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <optional>

namespace zorvane::shell {

namespace {

struct UriParts {
  std::string scheme;
  std::string host;
};

std::optional<UriParts> split_uri(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!uri) return std::nullopt;
  // A URI such as "about:blank" has no host, and a std::string cannot be built from the null
  // pointer that stands for it.
  const char* host = g_uri_get_host(uri.get());
  return UriParts{g_uri_get_scheme(uri.get()), host ? host : ""};
}

bool is_overlay_label(std::string_view label) {
  return label.size() >= 8 && label.substr(0, 8) == "overlay-";
}

}  // namespace

const AppContext& app_context() {
  static const AppContext context;
  return context;
}

PageOrigin classify_page(std::string_view url) {
  const auto parts = split_uri(url);
  if (!parts) return PageOrigin::other;
  if (parts->scheme == kScheme && parts->host == kHost) return PageOrigin::own;
  if (parts->scheme == "http" && parts->host == "localhost") return PageOrigin::local_web;
  return PageOrigin::other;
}

bool command_permitted(std::string_view label, PageOrigin origin, std::string_view command) {
  static constexpr std::array<std::string_view, 7> kOwnWindowCommands{
      "dev_log", "dev_result", "dropped_file", "import_book", "ipc", "pdf_asset", "read_xlsx"};
  static constexpr std::array<std::string_view, 2> kLookupCommands{"dev_result", "lookup_msg"};
  const bool own_window =
      label == "card" || label == "manager" || label == "speech" || is_overlay_label(label);
  if (own_window && origin == PageOrigin::own) {
    for (std::string_view allowed : kOwnWindowCommands)
      if (command == allowed) return true;
    return false;
  }
  // An own window showing a page of another origin also gets this far and is refused, since its
  // label is not "lookup". The lookup window may show a localhost page too, but has the shorter
  // list.
  if (label == "lookup" && origin != PageOrigin::other) {
    for (std::string_view allowed : kLookupCommands)
      if (command == allowed) return true;
  }
  return false;
}

// The slash after the host is added here, so the path is given without one, as in
// "renderer/overlay/index.html".
std::string page_url(std::string_view path) {
  std::string url(kScheme);
  url += "://";
  url += kHost;
  url += "/";
  url += path;
  return url;
}

}  // namespace zorvane::shell
