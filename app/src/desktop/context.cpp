/*
 * Decides from a window's label and its page's address whether that page counts as a command's
 * caller. classify_page has split_uri cut the address into scheme and host and sorts the pair into
 * an origin; is_caller then weighs that origin against the label and the callers a command admits.
 * An address that cannot be parsed counts as other, from which no window is admitted. page_url
 * builds addresses with the scheme and host that count as own.
 */
#include "desktop/context.hpp"

#include <optional>
#include <string>

#include "desktop/labels.hpp"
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
    // The length test comes first, so a "%4" ending the text fails before an index past its end is
    // read.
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
  // An address such as "about:blank" keeps an empty host, which classify_page sorts as other.
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // A bracketed host has colons of its own, so it is taken before the port is cut: "[::1]:80"
  // gives "::1".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    return parts;
  }
  parts.host = authority.substr(0, authority.find(':'));
  return parts;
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

bool is_caller(std::string_view label, PageOrigin origin, PageCallers callers) {
  const bool own_window = label == desktop::kCardLabel || label == desktop::kManagerLabel ||
                          label == desktop::kSpeechLabel || desktop::is_overlay_label(label);
  if (own_window) return callers.own_windows && origin == PageOrigin::own;
  return label == desktop::kLookupLabel && callers.lookup && origin != PageOrigin::other;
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
