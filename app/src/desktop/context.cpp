#include "desktop/context.hpp"

#include <array>
#include <optional>
#include <string>

#include "zv_core/base/ascii.hpp"

namespace zorvane::shell {

namespace {

struct UriParts {
  std::string scheme;
  std::string host;
};

bool is_scheme_char(char c) {
  return zv_core::ascii::is_letter(c) || zv_core::ascii::is_digit(c) || c == '+' || c == '-' ||
         c == '.';
}

// Printable ASCII only, and every "%" followed by two hex digits: what the web views hand over
// for a well-formed address. Anything else is no address of ours.
bool is_clean_uri(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '%' && (i + 2 >= url.size() || zv_core::ascii::hex_digit_value(url[i + 1]) < 0 ||
                     zv_core::ascii::hex_digit_value(url[i + 2]) < 0))
      return false;
  }
  return true;
}

// The scheme (lower case) and the host (without user, port or brackets) of an absolute address.
std::optional<UriParts> split_uri(std::string_view url) {
  if (!is_clean_uri(url)) return std::nullopt;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !zv_core::ascii::is_letter(url[0]))
    return std::nullopt;
  UriParts parts;
  for (char c : url.substr(0, colon)) {
    if (!is_scheme_char(c)) return std::nullopt;
    parts.scheme += zv_core::ascii::is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    return parts;
  }
  parts.host = authority.substr(0, authority.find(':'));
  return parts;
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
  if (label == "lookup" && origin != PageOrigin::other) {
    for (std::string_view allowed : kLookupCommands)
      if (command == allowed) return true;
  }
  return false;
}

std::string page_url(std::string_view path) {
  std::string url(kScheme);
  url += "://";
  url += kHost;
  url += "/";
  url += path;
  return url;
}

}  // namespace zorvane::shell
