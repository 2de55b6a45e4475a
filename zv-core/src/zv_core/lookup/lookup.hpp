#pragma once
// lookup/: the rules of the lookup popup and its AI explanations that need no desktop: where
// the popup goes, which page may talk to it, what a page may say, and what goes to and comes
// back from the AI gateway.
//
// The popup's placement beside the reading band and the checks every host applies to what a
// lookup page sends. The page script shared/lookup.js holds the twins of these rules; both
// read tests/cases/lookup.json.

#include <optional>
#include <string>
#include <string_view>

#include "zv_core/base/json.hpp"

namespace zv_core::lookup {

inline constexpr std::string_view kPlayerOrigin = "http://localhost:5177";
inline constexpr std::string_view kPlayerPath = "/reader.html";
inline constexpr std::string_view kOwnPath = "/renderer/lookup/index.html";
inline constexpr std::string_view kStartLink = "quorvel://start";
inline constexpr double kMaxReportedHeight = 4000;

// The band theme as the lookup page names it: "dark", "eye" (for "cream") or "auto".
std::string strip_theme(std::string_view band_theme);
// The page's base font for the band's font size: 0.55 of it within 19..30, rounded half up.
double strip_font_size(const Json* band_font_size);
// Half up, as the pages round: floor(value + 0.5), also for negative halves.
double round_half_up(double value);

struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Placement {
  double band_top = 0;
  double band_bottom = 0;
  Area area;
  double cursor_x = 0;
  bool below = false;
};

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

// The popup's frame for the page's reported content height, beside the band and inside the
// area, in the area's screen points.
Frame place_lookup(const Placement& placement, double height);

// Whether the address is `path` on `origin` (scheme, "://", host and a non-default port);
// query and fragment do not count.
bool is_lookup_page(std::string_view origin, std::string_view url, std::string_view path);

// A page's message in the form a host may act on, or nothing when it must be dropped.
std::optional<Json> reader_message(const Json& data);

}  // namespace zv_core::lookup
