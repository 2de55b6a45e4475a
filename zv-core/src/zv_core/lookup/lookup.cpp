/*
 * Sizes and places the lookup popup, decides whether an address is the lookup page, and reduces a
 * page's message to the form a host may act on. For the address, split_url brings scheme, host and
 * port to one spelling and is_lookup_page then compares text exactly. reader_message builds a new
 * object for each known type and copies in what that type needs. The functions keep no state and
 * answer unusable input with an empty optional, false or a default.
 */
#include "zv_core/lookup/lookup.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/lookup/explain.hpp"

namespace zv_core::lookup {

namespace {

constexpr double kGap = 10;
constexpr double kMargin = 12;
constexpr double kMinHeight = 64;

struct UrlParts {
  std::string scheme;
  std::string host;  // with ":" and the port when the port is not the scheme's default
  std::string path;
};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  // An empty answer differs from any port given, so a scheme without a default keeps its port in
  // the host.
  return "";
}

bool valid_scheme(std::string_view scheme) {
  // The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The port text without leading zeros, or nothing when it is not a port.
std::optional<std::string> read_port(std::string_view text) {
  if (text.empty()) return std::string();
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text, so "80a" is refused, as is anything above 65535. Going
  // through a number turns "080" into "80".
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return {};
  return std::to_string(value);
}

// Splits an absolute address with an authority; a backslash counts as a slash in the special
// schemes, as browsers read them.
std::optional<UrlParts> split_url(std::string_view url) {
  const std::string_view trimmed = url;
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return {};
  UrlParts parts;
  parts.scheme = lower_ascii(trimmed.substr(0, colon));
  if (!valid_scheme(parts.scheme)) return {};
  std::string rest(trimmed.substr(colon + 1));
  const bool special = is_special(parts.scheme);
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.rfind("//", 0) != 0) return {};
  rest.erase(0, 2);
  const size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  const std::string tail = end == std::string::npos ? "" : rest.substr(end);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  std::string port;
  const size_t bracket = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  // Colons inside square brackets belong to an IPv6 address. "[::1]" has no port, "[::1]:8080" has
  // port 8080.
  if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    const auto read = read_port(std::string_view(authority).substr(port_colon + 1));
    if (!read) return {};
    port = *read;
  }
  if (host.empty()) return {};
  parts.host = special ? lower_ascii(host) : host;
  if (!port.empty() && port != default_port(parts.scheme)) parts.host += ":" + port;
  parts.path = tail.substr(0, tail.find_first_of("?#"));
  if (parts.path.empty() && special) parts.path = "/";
  return parts;
}

bool is_whole_at_least_zero(const Json& value) {
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && number >= 0 && std::floor(number) == number;
}

}  // namespace

std::string strip_theme(std::string_view band_theme) {
  if (band_theme == "dark") return "dark";
  if (band_theme == "cream") return "eye";
  return "auto";
}

// std::round takes halves away from zero and would turn -2.5 into -3; this gives -2.
double round_half_up(double value) {
  return std::floor(value + 0.5);
}

double strip_font_size(const Json* band_font_size) {
  const auto size = band_font_size && band_font_size->is_number()
                        ? js::is_finite_number(band_font_size)
                        : std::nullopt;
  if (!size) return 19;
  // A band size of 40 gives 22, 20 gives 11 and is raised to 19, and 60 gives 33 and is held at
  // 30.
  return round_half_up(std::min(30.0, std::max(19.0, *size * 0.55)));
}

// band_top and band_bottom are measured from the area's top edge, while cursor_x is in the same
// coordinates as area.x. The height is settled first because a popup above the band needs it for
// its y. With an area 900 high and band_bottom 200, the room below is 900 - 200 - 10 - 12 = 678; a
// content height of 300 fits, and y is area.y + 210.
Frame place_lookup(const Placement& placement, double height) {
  const Area& area = placement.area;
  // kMinHeight holds even when less space than that is left beside the band.
  const double room = std::max(
      kMinHeight, (placement.below ? area.height - placement.band_bottom : placement.band_top) -
                      kGap - kMargin);
  Frame frame;
  frame.height = round_half_up(std::min(room, std::max(kMinHeight, height)));
  // Half the area's width within 360 to 720, but the margins win: an area 1000 wide gives 500, one
  // 300 wide gives 276.
  frame.width = round_half_up(
      std::min(std::min(std::max(area.width * 0.5, 360.0), 720.0), area.width - 2 * kMargin));
  // Centres the popup on the cursor, then holds it inside the margins. With area.x 0, area width
  // 1000 and popup width 500, a cursor at 900 would give 650 and is held at 1000 - 500 - 12 = 488.
  frame.x =
      round_half_up(std::min(area.x + area.width - frame.width - kMargin,
                             std::max(area.x + kMargin, placement.cursor_x - frame.width / 2)));
  const double top = placement.below ? area.y + placement.band_bottom + kGap
                                     : area.y + placement.band_top - kGap - frame.height;
  frame.y = round_half_up(std::max(area.y + kMargin, top));
  return frame;
}

bool is_lookup_page(std::string_view origin, std::string_view url, std::string_view path) {
  const auto parts = split_url(url);
  if (!parts) return false;
  // origin is compared as it stands, so it must be in split_url's spelling: lower case, no default
  // port, no slash at the end.
  return parts->scheme + "://" + parts->host == origin && parts->path == path;
}

std::optional<Json> reader_message(const Json& data) {
  if (!data.is_object()) return {};
  const Json* from = js::member(data, "from");
  if (!from || !from->is_string() || from->get<std::string>() != "reader") return {};
  const Json* type_value = js::member(data, "type");
  if (!type_value || !type_value->is_string()) return {};
  const std::string type = type_value->get<std::string>();
  Json out = Json::object();
  out["type"] = type;
  if (type == "ready" || type == "close" || type == "down" || type == "up") return out;
  if (type == "size") {
    const Json* height = js::member(data, "height");
    const auto number = js::to_number(height);
    // A missing height is refused on its own account, whatever to_number makes of a null pointer.
    if (!height || !number || !std::isfinite(*number) || *number < 0) return {};
    // Rounding up leaves room for the last fraction of a point: 120.2 becomes 121. The cap bounds
    // what a page can ask for.
    out["height"] = json::number_value(std::min(kMaxReportedHeight, std::ceil(*number)));
    return out;
  }
  if (type == "busy") {
    const Json* busy = js::member(data, "busy");
    // A missing or non-boolean busy counts as false; the message is not dropped for it.
    out["busy"] = busy && busy->is_boolean() && busy->get<bool>();
    return out;
  }
  if (type == "read-from") {
    const Json* para = js::member(data, "para");
    if (!para || !is_whole_at_least_zero(*para)) return {};
    out["para"] = *para;
    return out;
  }
  if (type == "explain" || type == "save") {
    const auto id = explain::read_id(js::member(data, "id"));
    if (!id) return {};
    out["id"] = *id;
    // Only the id is checked here. The whole message goes along as it came, so its reader has to
    // check the other fields, as explain::read_request does.
    out["data"] = data;
    return out;
  }
  return {};
}

}  // namespace zv_core::lookup
